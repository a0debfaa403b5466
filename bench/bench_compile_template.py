"""Template compiler throughput against Jinja2's compiler.

Uses the corpus of the grammar benchmark (bench_grammar.py): realistic pages
of 10 KB, 100 KB and 1 MB in this system's template language and, block for
block, the same page in Jinja2's syntax.  Times, best of several runs:

- compile_template(tree) on the parsed tree (the tree is parsed once);
- parse_template + compile_template, from text to generated source;
- jinja2 Environment().compile(text): lexing, parsing, code generation and
  CPython's compile() to a code object;
- jinja2 Environment().compile(text, raw=True): the same without the last
  step (text to generated source, like this system's pair).

Prints throughput in MB/s of template text and the ratios.  Target: at
least 10 times Jinja2's Environment().compile().

Usage: python3 bench/bench_compile_template.py [--build-dir build/cpython-311]
"""

from __future__ import annotations

import argparse
import os
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import jinja2  # noqa: E402

from bench_grammar import SIZES, best_time, jinja_block, nuvio_block, page  # noqa: E402


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.environ.get("NUVIO_BUILD_DIR",
                                                          f"build/{sys.implementation.cache_tag}"))
    ap.add_argument("--min-seconds", type=float, default=0.5)
    args = ap.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build_dir).resolve() / "python"))
    from nuvio_core._native import template_parser as tp

    print(f"compile_template vs jinja2 {jinja2.__version__} Environment().compile(), "
          f"Python {sys.version.split()[0]}")
    print(f"{'size':>9} {'out KB':>8} {'compile MB/s':>13} {'parse+compile':>14} {'jinja2 MB/s':>12} "
          f"{'raw=True':>9} {'ratio':>7} {'e2e ratio':>10} {'vs raw':>7}")
    for size in SIZES:
        text = page(nuvio_block, size)
        jtext = page(jinja_block, size)
        nbytes, jbytes = len(text.encode()), len(jtext.encode())
        tree = tp.parse_template(text)
        out = tp.compile_template(tree)
        compile(out, "<generated>", "exec")  # the output must be valid Python
        t_compile = best_time(lambda: tp.compile_template(tree), args.min_seconds)
        t_both = best_time(lambda: tp.compile_template(tp.parse_template(text)), args.min_seconds)
        env = jinja2.Environment()
        t_jinja = best_time(lambda: env.compile(jtext), args.min_seconds)
        t_raw = best_time(lambda: env.compile(jtext, raw=True), args.min_seconds)
        c_mbs = nbytes / t_compile / 1e6
        b_mbs = nbytes / t_both / 1e6
        j_mbs = jbytes / t_jinja / 1e6
        r_mbs = jbytes / t_raw / 1e6
        print(f"{size:>9} {len(out) // 1000:>8} {c_mbs:>13.1f} {b_mbs:>14.1f} {j_mbs:>12.2f} {r_mbs:>9.2f} "
              f"{c_mbs / j_mbs:>6.1f}x {b_mbs / j_mbs:>9.1f}x {c_mbs / r_mbs:>6.1f}x")
    print("ratio: compile_template vs Environment().compile(); e2e: parse_template + compile_template "
          "vs the same; vs raw: compile_template vs compile(raw=True)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
