"""parse_template against Jinja2's parser, from template text to a syntax tree.

The corpus is the grammar benchmark's (bench_grammar.py): the same page of
markup, attributes, interpolated expressions, comments, conditionals, loops,
components, style and script bodies at 10 KB, 100 KB and 1 MB, in this
system's template language and, block for block (as many blocks), in
Jinja2's syntax.  Both sides start from the template text and end at a
syntax tree held by a Python object:

  ours    parse_template(text): grammar, builders, checks, every expression
          through the sandbox's checks, variable scopes; the native tree
          behind the returned `Template` (its nodes become Python objects
          when read)
  jinja2  Environment().parse(text): lexing and parsing into jinja2.nodes

Timed in interleaved rounds (best of each); prints throughput, the ratio
(peer time over ours) and the time per byte at 1 MB over that at 10 KB.
Last, the peak memory that parsing the largest page and holding its tree
adds to a fresh process.

Usage: python3 bench/bench_parse_template.py [--build-dir DIR] [--min-seconds S]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys

import jinja2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_grammar  # noqa: E402
from _timing import growth, interleaved, record, record_growth, size_label, use_build  # noqa: E402

ROAD = "parse_template"
NOTE = "template text -> syntax tree object; peer: jinja2 Environment().parse()"


# Run in a fresh interpreter: the peak resident size that parsing one page
# and holding its tree adds, in MB (the high-water mark of /proc where there
# is one; a child's ru_maxrss starts from its parent's size at the fork).
PEAK_CHILD = """
import sys
sys.path.insert(0, sys.argv[1])
from _timing import peak_kb, use_build
use_build(sys.argv[2] or None)
import bench_grammar
from nuvio_core._native import template_parser as tp
text = bench_grammar.page_pair(int(sys.argv[3]))[0]
before = peak_kb()
tree = tp.parse_template(text)
print((peak_kb() - before) / 1024)
"""


def peak_memory_mb(build_dir, size: int) -> float:
    here = os.path.dirname(os.path.abspath(__file__))
    out = subprocess.run([sys.executable, "-c", PEAK_CHILD, here, build_dir or "", str(size)],
                         check=True, capture_output=True, text=True).stdout
    return float(out.split()[-1])


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=1.0)
    args = ap.parse_args()
    use_build(args.build_dir)
    from nuvio_core._native import template_parser as tp

    env = jinja2.Environment()
    rows = []
    for size in bench_grammar.SIZES:
        text, jtext = bench_grammar.page_pair(size)
        nvars = len(tp.parse_template(text).used_variables)  # (released before the timing)
        t = interleaved({"ours": lambda: tp.parse_template(text), "jinja2": lambda: env.parse(jtext)},
                        args.min_seconds)
        nbytes = len(text.encode())
        rows.append((nbytes, nvars, t["ours"], len(jtext.encode()), t["jinja2"]))
        record(ROAD, size_label(nbytes), t["ours"], t["jinja2"], NOTE, peer_name="jinja2")

    print(f"parse_template vs jinja2 {jinja2.__version__} Environment().parse(), "
          f"Python {sys.version.split()[0]}")
    print(f"{'bytes':>9} {'vars':>6} {'ours ms':>9} {'MB/s':>7} {'jinja2 ms':>10} {'MB/s':>7} {'ratio':>7}")
    for nbytes, nvars, ours, jbytes, theirs in rows:
        print(f"{nbytes:>9} {nvars:>6} {ours * 1e3:>9.2f} {nbytes / ours / 1e6:>7.2f} "
              f"{theirs * 1e3:>10.2f} {jbytes / theirs / 1e6:>7.2f} {theirs / ours:>6.1f}x")
    g = growth([(r[0], r[2]) for r in rows])
    gj = growth([(r[3], r[4]) for r in rows])
    print(f"time per byte, largest over smallest size: ours {g:.2f}, jinja2 {gj:.2f} (1.00 = linear)")
    record_growth(ROAD, g, f"jinja2 {gj:.2f}")
    size = bench_grammar.SIZES[-1]
    print(f"parse_template peak memory, {size / 1e6:.1f} MB page: "
          f"{peak_memory_mb(args.build_dir, size):.0f} MB over the interpreter (tree held)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
