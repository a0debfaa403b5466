"""Benchmark: the built-in Python formatter against the native ruff binary
(pinned in requirements-bench.txt) on the wrapper modules of the test
corpus's expressions.

    python bench/bench_python_format.py [--rounds N] [--width W] [--build DIR]

ruff formats one file holding all wrapper modules, its start-up (formatting
an empty file) subtracted.  Ours formats each wrapper module (parse, comment
placement, IR, print), and separately runs the whole
format_python_expression with its proofs.  Targets: the wrapper within 1.5
times ruff's time, format_python_expression within 3 times.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))


def best(fn, rounds):
    t = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - start)
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--width", type=int, default=60)
    ap.add_argument("--build", default=str(ROOT / "build" / sys.implementation.cache_tag))
    args = ap.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import _pyfmt_probe as probe  # built with the tests (NUVIO_BUILD_TESTS=ON)
    import _python_format_corpus as corpus

    ruff = shutil.which("ruff") or str(pathlib.Path(sys.executable).parent / "ruff")
    if not os.path.exists(ruff):
        sys.exit("ruff (requirements-bench.txt) is not installed")
    exprs = corpus.mined(stride=1)
    width = args.width
    modules = [corpus.wrap(e) for e in exprs]
    text = "".join(modules)
    cmd = [ruff, "format", "--isolated", "--no-cache", "--line-length", str(width + 2),
           "--config", "indent-width=2", "--config", "format.quote-style='preserve'",
           "--config", "target-version='py310'", "--config", "format.line-ending='lf'"]
    with tempfile.TemporaryDirectory() as d:
        big, empty = pathlib.Path(d, "all.py"), pathlib.Path(d, "empty.py")

        def run_ruff(path, content):
            path.write_text(content, encoding="utf-8")
            subprocess.run(cmd + [str(path)], check=True, capture_output=True)

        t_empty = best(lambda: run_ruff(empty, ""), args.rounds)
        t_ruff = best(lambda: run_ruff(big, text), args.rounds) - t_empty

    def ours_wrapper():
        for m in modules:
            probe.format_module(m, width + 2, "\n")

    def ours_full():
        for e in exprs:
            probe.format_expression(e, width, "\n")

    t_wrap = best(ours_wrapper, args.rounds)
    t_full = best(ours_full, args.rounds)
    n = len(exprs)
    print(f"{n} expressions ({len(text)} bytes of wrapper modules), width {width}")
    print(f"ruff format (start-up {t_empty * 1e3:.1f} ms subtracted): {t_ruff * 1e3:8.1f} ms")
    print(f"wrapper parse+format+print:                  {t_wrap * 1e3:8.1f} ms  "
          f"ratio {t_wrap / t_ruff:.2f} (target <= 1.5)")
    print(f"format_python_expression with proofs:        {t_full * 1e3:8.1f} ms  "
          f"ratio {t_full / t_ruff:.2f} (target <= 3)")


if __name__ == "__main__":
    main()
