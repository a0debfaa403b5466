"""Full parse_template throughput against Jinja2's parser.

The corpus is the grammar benchmark's (bench_grammar.py): the same page of
markup, attributes, interpolated expressions, comments, conditionals, loops,
components, style and script bodies at 10 KB, 100 KB and 1 MB, in this
system's template language and, block for block, in Jinja2's syntax.  This
benchmark times the whole `parse_template` call from Python (grammar,
builders, checks, every expression through the sandbox, variable scopes and
the returned `Template` object), against `jinja2.Environment().parse()` on
the Jinja2 text of the same page.  Prints throughput, the ratio, and how the
time per byte grows from the smallest to the largest size.

Usage: python3 bench/bench_parse_template.py [--build-dir build/cpython-311]
"""

from __future__ import annotations

import argparse
import os
import sys

import jinja2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_grammar  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("NUVIO_BUILD_DIR", "build/cpython-311"))
    ap.add_argument("--min-seconds", type=float, default=1.0)
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    from nuvio_core._native import template_parser as tp

    rows = []
    for size in bench_grammar.SIZES:
        text = bench_grammar.page(bench_grammar.nuvio_block, size)
        jtext = bench_grammar.page(bench_grammar.jinja_block, size)
        template = tp.parse_template(text)
        env = jinja2.Environment()
        nbest = bench_grammar.best_time(lambda: tp.parse_template(text), args.min_seconds)
        jbest = bench_grammar.best_time(lambda: env.parse(jtext), args.min_seconds)
        rows.append((size, len(text.encode()), len(template.used_variables), nbest,
                     len(jtext.encode()), jbest))

    print(f"parse_template vs jinja2 {jinja2.__version__} Environment().parse()")
    print(f"{'size':>9} {'bytes':>9} {'vars':>7} {'native MB/s':>12} {'jinja2 MB/s':>12} {'ratio':>8}")
    for size, nbytes, nvars, nbest, jbytes, jbest in rows:
        n_mbs = nbytes / nbest / 1e6
        j_mbs = jbytes / jbest / 1e6
        print(f"{size:>9} {nbytes:>9} {nvars:>7} {n_mbs:>12.2f} {j_mbs:>12.2f} {n_mbs / j_mbs:>7.1f}x")
    first, last = rows[0], rows[-1]
    growth = (last[3] / last[1]) / (first[3] / first[1])
    print(f"native time per byte, {bench_grammar.SIZES[-1] // 1000} KB vs "
          f"{bench_grammar.SIZES[0] // 1000} KB: {growth:.2f} (1.00 = linear)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
