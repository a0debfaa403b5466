"""Benchmark: CompiledCatalog message resolution against fluent.runtime's
`FluentBundle.format_pattern` (use_isolating=False) and fluent-compiler's
compiled bundle on the same messages: plain, one argument, a plural select
and NUMBER, then `resolve_rich_json` with one and three Slots against
fluent.runtime formatting the same message with plain text in the Slots'
places.

    python bench/bench_resolve.py [--rounds N] [--calls N]

Prints the time per call of each and the ratios.  Targets: `format` 20
times fluent.runtime and at least fluent-compiler's speed;
`resolve_rich_json` 10 times fluent.runtime's `format_pattern`.  `--calls`
(default 100000) also runs that many calls of each road once, as a check
that the resolution keeps no state.
"""
import argparse
import json
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / sys.implementation.cache_tag / "python"
sys.path.insert(0, str(BUILD))
sys.path.insert(0, str(ROOT / "bench"))

from _timing import measure  # noqa: E402
from nuvio_core._native import i18n  # noqa: E402

try:
    from fluent.runtime import FluentBundle, FluentResource
except ImportError:  # pragma: no cover
    FluentBundle = None
try:
    from fluent_compiler.bundle import FluentBundle as CompiledBundle
except ImportError:  # pragma: no cover
    CompiledBundle = None

OURS = """\
plain = Welcome to the dashboard
# @param {str} $name
greet = Hello, { $name }! Good to see you.
# @param {int} $n
items = { $n ->
    [0] Your cart is empty
    [one] One item in your cart
   *[other] { NUMBER($n, profile: "plain") } items in your cart
}
# @param {int} $n
total = Total: { NUMBER($n, profile: "plain") }
# @param {Slot} $link
rich1 = Read the { $link } before you start.
# @param {Slot} $a
# @param {Slot} $b
# @param {Slot} $c
rich3 = Accept the { $a }, the { $b } and the { $c } to go on.
"""
PEER = OURS.replace(', profile: "plain"', "")

CASES = [
    ("plain", "plain", {}, {}),
    ("argument", "greet", {"name": ["str", "Ada"]}, {"name": "Ada"}),
    ("plural", "items", {"n": ["int", "1"]}, {"n": 1}),
    ("NUMBER", "total", {"n": ["int", "1234567"]}, {"n": 1234567}),
]


def build():
    req = {"schema_version": 1, "active_locales": ["en"], "fallbacks": {},
           "packages": [{"name": "app", "source_locale": "en", "exports": []}],
           "catalogs": [{"path": "app/en.ftl", "package": "app", "layer": "base", "precedence": 0, "locale": "en",
                         "source": OURS, "missing_param_type": "warning"}],
           "link_units": [], "formats": {"number": {"plain": {"input": {"notation": "decimal"}}}}}
    return i18n.CatalogCompiler().compile(json.dumps(req))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=100000)
    opts = ap.parse_args()
    cat = build()
    runtime = None
    if FluentBundle is not None:
        runtime = FluentBundle(["en"], use_isolating=False)
        runtime.add_resource(FluentResource(PEER))
    compiled = CompiledBundle.from_string("en", PEER, use_isolating=False) if CompiledBundle else None
    rows = []
    for label, mid, ours_args, peer_args in CASES:
        aj = json.dumps(ours_args)
        contenders = {"nuvio format": lambda _, mid=mid, aj=aj: cat.format("en", mid, aj)}
        if runtime:
            msg = runtime.get_message(mid)
            contenders["fluent.runtime"] = lambda _, msg=msg, a=peer_args: runtime.format_pattern(msg.value, a)
        if compiled:
            contenders["fluent-compiler"] = lambda _, mid=mid, a=peer_args: compiled.format(mid, a)
        rows.append((label, measure(contenders, None, opts.rounds)))
    for label, mid, slots in (("rich, 1 Slot", "rich1", ["link"]), ("rich, 3 Slots", "rich3", ["a", "b", "c"])):
        sj = json.dumps(slots)
        contenders = {"nuvio format": lambda _, mid=mid, sj=sj: cat.resolve_rich_json("en", mid, "{}", sj)}
        if runtime:
            msg = runtime.get_message(mid)
            a = {s: "<x>" for s in slots}
            contenders["fluent.runtime"] = lambda _, msg=msg, a=a: runtime.format_pattern(msg.value, a)
        if compiled:
            a = {s: "<x>" for s in slots}
            contenders["fluent-compiler"] = lambda _, mid=mid, a=a: compiled.format(mid, a)
        rows.append((label, measure(contenders, None, opts.rounds)))
    print(f"{'road':<16}{'nuvio µs':>10}{'runtime µs':>12}{'compiler µs':>13}{'x runtime':>11}{'x compiler':>12}")
    for label, t in rows:
        ours = t["nuvio format"]
        rt = t.get("fluent.runtime")
        fc = t.get("fluent-compiler")
        print(f"{label:<16}{ours * 1e6:>10.3f}{(rt or 0) * 1e6:>12.3f}{(fc or 0) * 1e6:>13.3f}"
              f"{(rt / ours if rt else 0):>11.1f}{(fc / ours if fc else 0):>12.2f}")
    start = time.perf_counter()
    for label, mid, ours_args, _ in CASES:
        aj = json.dumps(ours_args)
        for _ in range(opts.calls):
            cat.format("en", mid, aj)
    for _ in range(opts.calls):
        cat.resolve_rich_json("en", "rich3", "{}", '["a","b","c"]')
    print(f"{opts.calls} calls of each road: {time.perf_counter() - start:.2f} s")


if __name__ == "__main__":
    main()
