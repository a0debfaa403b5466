"""canonical_json_and_revision against json and orjson (each plus hashlib).

Run by hand:  python3 bench/bench_client_graph.py
(uses $NUVIO_BUILD_DIR, else build/<cache tag>, like the tests).  Prints, for client graphs
of about 10 KB, 100 KB and 1 MB of JSON, the time of each contender and the
ratio peer time / our time (above 1: we are faster).

Peers, each producing the same pair of str (text, hex digest):
  json    json.dumps(v, sort_keys=True, separators=(",", ":"),
          ensure_ascii=False), then hashlib.sha256(text.encode())
  orjson  orjson.dumps(v, option=OPT_SORT_KEYS), hashlib.sha256 of those
          bytes, and the bytes decoded to str
"""
import hashlib
import json
import pathlib
import random
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import orjson  # noqa: E402
from _timing import growth, measure, record, record_growth, size_label, use_build  # noqa: E402

use_build()  # NUVIO_BUILD_DIR, else build/<cache tag>

from nuvio_core import _native  # noqa: E402

canonical = _native.client_graph.canonical_json_and_revision

WORDS = ("button card list item title body header footer nav link icon label value "
         "count open closed selected user profile settings café naïve déjà ok").split()


def component(rng, depth):
    props = {
        "id": f"c{rng.randrange(10**6)}",
        "kind": rng.choice(WORDS),
        "label": " ".join(rng.choice(WORDS) for _ in range(rng.randrange(1, 6))),
        "count": rng.randrange(10**6),
        "visible": rng.random() < 0.7,
        "ratio": float(rng.randrange(100)),
        "note": None if rng.random() < 0.5 else "line\n\"quoted\" \\ tab\t",
        "tags": [rng.choice(WORDS) for _ in range(rng.randrange(4))],
        "style": {"color": rng.choice(["red", "blue", "#fff"]), "width": rng.randrange(1000)},
    }
    node = {"type": rng.choice(WORDS), "props": props, "slot": rng.choice(["default", "header", "footer"])}
    if depth < 5:
        node["children"] = [component(rng, depth + 1) for _ in range(rng.randrange(0, 4))]
    return node


def graph(target_bytes, seed=1):
    rng = random.Random(seed)
    roots = []
    value = {"version": 3, "revision_of": "page", "roots": roots, "state": {}}
    while len(json.dumps(value)) < target_bytes:
        roots.append(component(rng, 2))
        value["state"][f"k{len(roots)}"] = {"open": rng.random() < 0.5, "n": len(roots)}
    return value


def ours(v):
    return canonical(v)


def with_json(v):
    text = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return text, hashlib.sha256(text.encode()).hexdigest()


def with_orjson(v):
    b = orjson.dumps(v, option=orjson.OPT_SORT_KEYS)
    return b.decode(), hashlib.sha256(b).hexdigest()


def main():
    print(f"{'json bytes':>10} {'ours':>10} {'json':>10} {'orjson':>10} {'json/ours':>10} {'orjson/ours':>12}")
    sizes = []
    for size in (10_000, 100_000, 1_000_000):
        v = graph(size)
        text, rev = ours(v)
        assert json.loads(text) == v and rev == hashlib.sha256(text.encode()).hexdigest()
        t = measure({"ours": ours, "json": with_json, "orjson": with_orjson}, v, rounds=15)
        print(f"{len(text):>10} {t['ours'] * 1e6:>8.0f}us {t['json'] * 1e6:>8.0f}us "
              f"{t['orjson'] * 1e6:>8.0f}us {t['json'] / t['ours']:>10.2f} "
              f"{t['orjson'] / t['ours']:>12.2f}")
        nbytes = len(text.encode())
        sizes.append((nbytes, t))
        note = "Python values -> (canonical JSON text, SHA-256 hex)"
        record("canonical_json", size_label(nbytes), t["ours"], t["orjson"],
               note + "; peer: orjson + hashlib", peer_name="orjson")
        record("canonical_json", size_label(nbytes), t["ours"], t["json"],
               note + "; peer: json + hashlib", peer_name="json")
    g = growth([(b, t["ours"]) for b, t in sizes])
    print(f"time per byte, largest over smallest size: {g:.2f} (1.00 = linear)")
    record_growth("canonical_json", g, f"orjson {growth([(b, t['orjson']) for b, t in sizes]):.2f}")


if __name__ == "__main__":
    main()
