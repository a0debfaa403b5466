"""The template compiler against Jinja2's, on equal work.

Uses the corpus of the grammar benchmark (bench_grammar.py): pages of about
10 KB, 100 KB and 1 MB in this system's template language and, block for
block, the same page in Jinja2's syntax.  Two roads, each from template
text on both sides:

- to Python source text: parse_template + compile_template against
  jinja2 Environment().compile(text, raw=True) (lexing, parsing, code
  generation);
- to a code object: the same, then CPython's compile() of the generated
  source, against Environment().compile(text), which ends with the same
  compile() of its own source.  Our share of that road (parse and compile to
  text, over the whole) is printed beside it: the rest is CPython compiling
  the generated text.

Below them, an engine figure with no peer: compile_template alone on a tree
parsed once.  Timed in interleaved rounds (best of each); prints times,
ratios (peer time over ours) and the time per byte at the largest size over
that at the smallest.  Jinja2 is timed only at the sizes where one round of
it (one compile of the page) takes at most --peer-round-seconds; the sizes
it skips are marked "not run: over N s per round".

Usage: python3 bench/bench_compile_template.py [--build-dir DIR] [--min-seconds S] [--peer-round-seconds S]
"""

from __future__ import annotations

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import jinja2  # noqa: E402

from bench_grammar import SIZES, page_pair  # noqa: E402
from _timing import (PEER_ROUND_SECONDS, RoundCap, growth, interleaved, record, record_growth,  # noqa: E402
                     size_label, use_build)

NOTE_SRC = "template text -> Python source; peer: jinja2 compile(raw=True)"
NOTE_CODE = "template text -> code object (both end with CPython compile()); peer: jinja2 compile()"
NOTE_ENGINE = "compile_template alone on a parsed tree -> Python source (no peer)"


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=0.5)
    ap.add_argument("--peer-round-seconds", type=float, default=PEER_ROUND_SECONDS,
                    help="time jinja2 only at the sizes where one round of it takes at most this long")
    args = ap.parse_args()
    use_build(args.build_dir)
    from nuvio_core._native import template_parser as tp

    env = jinja2.Environment()
    caps = {"jsrc": RoundCap(args.peer_round_seconds), "jcode": RoundCap(args.peer_round_seconds)}
    rows = []
    not_run = []  # (road, label, reason)
    for size in SIZES:
        text, jtext = page_pair(size)
        out = tp.compile_template(tp.parse_template(text))
        compile(out, "<template>", "exec")  # the output must be valid Python
        nout = len(out)
        del out

        def to_source():
            return tp.compile_template(tp.parse_template(text))

        def to_code():
            return compile(tp.compile_template(tp.parse_template(text)), "<template>", "exec")

        nbytes = len(text.encode())
        label = size_label(nbytes)
        # The roads run with no tree of ours alive; the engine figure, which
        # needs one, after them.  Jinja2 only where its rounds stay short.
        contenders = {"src": to_source, "jsrc": lambda: env.compile(jtext, raw=True),
                      "code": to_code, "jcode": lambda: env.compile(jtext)}
        skipped, warmed = {}, set()
        for name, road in (("jsrc", "compile to source"), ("jcode", "compile to code")):
            reason = caps[name].check(nbytes, contenders[name])
            if reason:
                skipped[name] = caps[name].reason()  # the summary's short form
                not_run.append((road, label, reason))
                del contenders[name]
            elif caps[name].warmed:
                warmed.add(name)
        t = interleaved(contenders, args.min_seconds, warmed=warmed)
        for name in caps:
            if name in t:
                caps[name].timed(nbytes, t[name])
        tree = tp.parse_template(text)
        t.update(interleaved({"engine": lambda: tp.compile_template(tree)}, args.min_seconds))
        del tree
        rows.append((nbytes, nout, t))
        record("compile to source", label, t["src"], t.get("jsrc"), NOTE_SRC, peer_name="jinja2",
               skipped=skipped.get("jsrc"))
        record("compile to code", label, t["code"], t.get("jcode"),
               NOTE_CODE + f"; our share {t['src'] / t['code']:.0%}", peer_name="jinja2",
               skipped=skipped.get("jcode"))
        record("compile_template", label, t["engine"], None, NOTE_ENGINE, section="engine")

    print(f"parse_template + compile_template vs jinja2 {jinja2.__version__} Environment().compile(), "
          f"Python {sys.version.split()[0]}")
    print(f"{'bytes':>9} {'out KB':>7} | {'to source ms':>12} {'jinja2 raw':>10} {'ratio':>7} | "
          f"{'to code ms':>10} {'jinja2':>9} {'ratio':>7} {'our share':>9} | {'compile_template ms':>19}")
    def peer(t, ours, name, width):
        if name not in t:
            return f"{'not run':>{width}} {'-':>7}"
        return f"{t[name] * 1e3:>{width}.2f} {t[name] / t[ours]:>6.1f}x"

    for nbytes, nout, t in rows:
        print(f"{nbytes:>9} {nout // 1000:>7} | {t['src'] * 1e3:>12.2f} {peer(t, 'src', 'jsrc', 10)} | "
              f"{t['code'] * 1e3:>10.2f} {peer(t, 'code', 'jcode', 9)} {t['src'] / t['code']:>9.0%} | "
              f"{t['engine'] * 1e3:>19.2f}")
    print("our share: parse and compile to text over the whole road to a code object "
          "(the rest is CPython's compile() of the generated text)")
    for road, label, reason in not_run:
        print(f"jinja2, {road}, {label}: {reason}")
    for key, road in (("src", "compile to source"), ("code", "compile to code"),
                      ("engine", "compile_template")):
        g = growth([(r[0], r[2][key]) for r in rows])
        print(f"time per byte, largest over smallest size, {road}: {g:.2f} (1.00 = linear)")
        peer_key = {"src": "jsrc", "code": "jcode"}.get(key)
        timed = [(r[0], r[2][peer_key]) for r in rows if peer_key in r[2]]
        pg = f"jinja2 {growth(timed):.2f}" if peer_key and len(timed) > 1 else ""
        if peer_key and len(timed) > 1 and len(timed) < len(rows):
            pg += f" (to {size_label(timed[-1][0])})"
        record_growth(road, g, pg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
