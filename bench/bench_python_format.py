"""The built-in Python formatter against the native ruff binary (pinned in
requirements-bench.txt), on the wrapper modules of the test corpus's
expressions (expressions mined from the interpreter's own test files).

Headline (equal work: Python source text in, formatted source text out):
  ours    the wrapper modules formatted one by one (parse, comment
          placement, layout, print) through the test probe _pyfmt_probe
          (built with -DNUVIO_BUILD_TESTS=ON)
  ruff    `ruff format` of one file holding all wrapper modules, with the
          same width, indent and quotes; its start-up (formatting an empty
          file) subtracted, so its file reading and writing stay in
Engine figure (more work on our side), below it:
  format_python_expression with its proofs (the formatted text re-parsed
  and compared with the input), one call per expression, against the same
  ruff time.

Timed in interleaved rounds (best of each).  Targets: the wrapper within
1.5 times ruff's time, format_python_expression within 3 times (a ratio of
ruff time over ours of at least 0.67 and 0.33).

Usage: python3 bench/bench_python_format.py [--build-dir DIR] [--min-seconds S] [--width W] [--stride N]
(`--stride N` takes every Nth corpus file, for a quicker run.)
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _timing import ROOT, import_probe, interleaved, record, size_label, use_build  # noqa: E402

ROAD = "Python formatter"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None)
    ap.add_argument("--min-seconds", type=float, default=1.0)
    ap.add_argument("--width", type=int, default=60)
    ap.add_argument("--stride", type=int, default=1)
    args = ap.parse_args()
    use_build(args.build_dir)
    probe = import_probe("_pyfmt_probe")
    sys.path.insert(0, str(ROOT / "tests"))
    import _python_format_corpus as corpus

    ruff = shutil.which("ruff") or str(pathlib.Path(sys.executable).parent / "ruff")
    if not os.path.exists(ruff):
        sys.exit("ruff (requirements-bench.txt) is not installed")
    version = subprocess.run([ruff, "--version"], check=True, capture_output=True, text=True).stdout.strip()
    exprs = corpus.mined(stride=args.stride)
    width = args.width
    modules = [corpus.wrap(e) for e in exprs]
    text = "".join(modules)
    cmd = [ruff, "format", "--isolated", "--no-cache", "--line-length", str(width + 2),
           "--config", "indent-width=2", "--config", "format.quote-style='preserve'",
           "--config", "target-version='py310'", "--config", "format.line-ending='lf'"]

    def ours_wrapper():
        for m in modules:
            probe.format_module(m, width + 2, "\n")

    def ours_full():
        for e in exprs:
            probe.format_expression(e, width, "\n")

    with tempfile.TemporaryDirectory() as d:
        big, empty = pathlib.Path(d, "all.py"), pathlib.Path(d, "empty.py")

        def run_ruff(path, content):
            path.write_text(content, encoding="utf-8")
            subprocess.run(cmd + [str(path)], check=True, capture_output=True)

        t = interleaved({"ruff empty": lambda: run_ruff(empty, ""), "ruff": lambda: run_ruff(big, text),
                         "ours": ours_wrapper, "ours full": ours_full}, args.min_seconds, min_rounds=3)
    t_ruff = t["ruff"] - t["ruff empty"]
    n, nbytes = len(exprs), len(text.encode())
    print(f"{version}; {n} expressions ({nbytes} bytes of wrapper modules), width {width}, "
          f"Python {sys.version.split()[0]}")
    print(f"ruff format (start-up {t['ruff empty'] * 1e3:.1f} ms subtracted): {t_ruff * 1e3:8.1f} ms")
    print(f"wrapper parse+format+print:                  {t['ours'] * 1e3:8.1f} ms  "
          f"ours/ruff {t['ours'] / t_ruff:.2f} (target <= 1.5)")
    print(f"format_python_expression with proofs:        {t['ours full'] * 1e3:8.1f} ms  "
          f"ours/ruff {t['ours full'] / t_ruff:.2f} (target <= 3)")
    record(ROAD, size_label(nbytes), t["ours"], t_ruff,
           f"{n} wrapper modules -> formatted source (probe); peer: ruff format, start-up subtracted",
           peer_name="ruff")
    record("format_python_expression", f"{n} exprs", t["ours full"], t_ruff,
           "formatting plus its re-parse proofs; peer: ruff format (no proofs)", section="engine",
           peer_name="ruff")
    return 0


if __name__ == "__main__":
    sys.exit(main())
