"""Embedded-format protocol throughput: prepare and finish together.

Generates pages of 10 KB, 100 KB and 1 MB with many script and style bodies
(multi-line JavaScript and CSS, indented inside sections, with interpolations
and comments between them), and times on each page:

- `prepare_embedded_format` followed by `finish_embedded_format`, every
  request answered "formatted" with its own `normalized_text`;
- `format_template` alone on the same page (target: the protocol at most
  2.5 times slower, since finish formats the composed text once more);
- djLint's `--reformat` formatter with its JavaScript and CSS formatting
  off, on the same page (target: at least 5 times its throughput);
- the plan-id digest (the native `embedded_id_bench` executable, built with
  -DNUVIO_BUILD_BENCH=ON) against `hashlib.sha256` streamed over the same
  marker and text (target: no slower).

djLint is timed only at the sizes where one round of it (one formatting of
the page) takes at most --peer-round-seconds; it takes about 20 s a round
at 1 MB, and the sizes it skips are marked "not run: over N s per round".

Usage: python3 bench/bench_embedded_format.py [--build-dir build/cpython-311] [--peer-round-seconds S]
"""

from __future__ import annotations

import argparse
import hashlib
import importlib.metadata
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import PEER_ROUND_SECONDS, RoundCap, growth, measure, record, record_growth, size_label  # noqa: E402

SIZES = [10_000, 100_000, 1_000_000]
MARKER = b"nuvio-embedded-format-plan-v1\0"


def block(i: int) -> str:
    return f"""<section class="panel panel-{i % 5}" id="panel-{i}">
  <h2 class="title">{{{{ panels[{i}].title }}}}</h2>
  {{# panel {i} #}}
  <style>
    .panel-{i % 5} .title {{
      color: #{i % 10}{i % 10}{i % 10};
      margin: 0 0 {i % 4}px;
    }}
    .panel-{i % 5} p {{ line-height: 1.{i % 9}; }}
  </style>
  <p class="body">{{{{ panels[{i}].body }}}}</p>
  <script>
    window.panels = window.panels || [];
    if (window.panels.length < {i + 10}) {{
      window.panels.push({{ id: {i}, open: false }});
    }}
    document.getElementById("panel-{i}").addEventListener("click", function () {{
      window.panels[{i % 50}].open = !window.panels[{i % 50}].open;
    }});
  </script>
  <div class="actions">
    <button type="button" class="open">Open</button>
    <script type="module">import {{ mount }} from "/js/panel.js"; mount({i});</script>
  </div>
</section>
"""


def page(size: int) -> str:
    parts, total, i = ["<main>\n"], 0, 0
    while total < size:
        b = block(i)
        parts.append(b)
        total += len(b.encode())
        i += 1
    parts.append("</main>\n")
    return "".join(parts)


def native_digest_seconds(build_dir: str, data: bytes, rounds: int):
    exe = os.path.join(build_dir, "embedded_id_bench")
    if not os.path.exists(exe):
        return None
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([exe, path, str(rounds)], check=True, capture_output=True, text=True)
        return float(out.stdout.split()[0])
    finally:
        os.unlink(path)


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("NUVIO_BUILD_DIR", "build/cpython-311"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--peer-round-seconds", type=float, default=PEER_ROUND_SECONDS,
                    help="time djLint only at the sizes where one round of it takes at most this long")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from nuvio_core._native import template_formatter as tf

    try:
        from djlint.reformat import formatter as djlint_formatter
        from djlint.settings import Config
        djlint_config = Config("page.html", reformat=True, format_css=False, format_js=False)
        djlint_version = importlib.metadata.version("djlint")
    except ImportError:
        djlint_formatter = None

    def protocol(text):
        plan = tf.prepare_embedded_format(text)
        replies = [("formatted", plan.id, r[0], r[4], None, None) for r in plan.requests]
        return tf.finish_embedded_format(plan, replies)

    def hashlib_id(data):
        h = hashlib.sha256()
        h.update(MARKER)
        h.update(data)
        return h.hexdigest()

    rows = []
    cap = RoundCap(args.peer_round_seconds)
    not_run = {}  # size label -> reason
    for size in SIZES:
        text = tf.format_template(page(size))
        plan = tf.prepare_embedded_format(text)
        composed = protocol(text)[0]
        assert composed == tf.format_template(composed)
        data = text.encode()
        contenders = {"protocol": protocol, "format": tf.format_template}
        if djlint_formatter is not None:
            reason = cap.check(len(data), lambda: djlint_formatter(djlint_config, text))
            if reason:
                not_run[size_label(len(data))] = reason
            else:
                contenders["djlint"] = lambda t: djlint_formatter(djlint_config, t)
        best = measure(contenders, text, args.rounds)
        if "djlint" in best:
            cap.timed(len(data), best["djlint"])
        hbest = measure({"hashlib": hashlib_id}, data, args.rounds)["hashlib"]
        nbest = native_digest_seconds(args.build_dir, data, 200 if size < 500_000 else 40)
        rows.append((size, len(data), len(plan.requests), len(plan.notices), best, hbest, nbest))

    print("prepare_embedded_format + finish_embedded_format (every request formatted)")
    if djlint_formatter is not None:
        print(f"djLint {djlint_version} --reformat, format_js and format_css off")
    print(f"{'size':>9} {'bytes':>9} {'reqs':>5} {'notes':>5} {'proto MB/s':>11} "
          f"{'vs format':>10} {'vs djlint':>10} {'fmt/djlint':>11} {'id vs hashlib':>14}")
    for size, nbytes, nreq, nnot, best, hbest, nbest in rows:
        p = best["protocol"]
        vs_format = p / best["format"]
        missing = "not run" if size_label(nbytes) in not_run else "n/a"
        vs_djlint = f"{best['djlint'] / p:9.1f}x" if "djlint" in best else f"{missing:>10}"
        fmt_djlint = f"{best['djlint'] / best['format']:10.1f}x" if "djlint" in best else f"{missing:>11}"
        vs_hash = f"{hbest / nbest:13.2f}x" if nbest else "  (no binary)"
        print(f"{size:>9} {nbytes:>9} {nreq:>5} {nnot:>5} {nbytes / p / 1e6:>11.2f} "
              f"{vs_format:>9.2f}x {vs_djlint} {fmt_djlint} {vs_hash}")
    for size, nbytes, nreq, nnot, best, hbest, nbest in rows:
        label = size_label(nbytes)
        if "djlint" in best or label in not_run:
            record("embedded format protocol", label, best["protocol"], best.get("djlint"),
                   "prepare + finish, every request formatted; peer: djLint reformat, JS/CSS off",
                   peer_name="djLint", skipped=cap.reason() if label in not_run else None)
        record("embedded protocol/format", label, best["protocol"], best["format"],
               "prepare + finish against format_template alone on the same page (target: ratio >= 0.4)",
               section="engine", peer_name="format_template")
        if nbest:
            record("embedded plan id", label, nbest, hbest,
                   "plan-id digest of marker + text; peer: hashlib.sha256", section="engine",
                   peer_name="hashlib")
    record_growth("embedded format protocol", growth([(r[1], r[4]["protocol"]) for r in rows]),
                  f"time per byte, {size_label(rows[-1][1])} over {size_label(rows[0][1])}")
    for label, reason in not_run.items():
        print(f"djLint, {label}: {reason}")
    print("vs format: protocol time / format_template time (target <= 2.5)")
    print("vs djlint: protocol throughput / djLint throughput (target >= 5)")
    print("fmt/djlint: format_template alone against djLint, for reference")
    print("id vs hashlib: hashlib time / native plan-id time on the same bytes (target >= 1)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
