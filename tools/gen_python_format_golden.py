"""Writes tests/golden/python_format.jsonl: the built-in Python formatter's
printed wrapper modules of the golden corpus (tests/_python_format_golden.py)
at every width, for the formatter version of the build.

    python3 tools/gen_python_format_golden.py [--build-dir build/cpython-311]

Run it deliberately, when the formatter's output is meant to change: raise
the version in src/python_syntax/pyfmt_identity.cpp first, rebuild, write
the file, and add the digest it prints to GOLDEN_DIGESTS in
tests/test_python_format_template.py under the new version.  The test of
the golden corpus compares every case at every width with this file.
"""
import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=None,
                    help="the build with the test probes (default: build/<cache tag of this interpreter>)")
    args = ap.parse_args()
    build = pathlib.Path(args.build_dir) if args.build_dir else ROOT / "build" / sys.implementation.cache_tag
    if not build.is_absolute():
        build = ROOT / build
    sys.path.insert(0, str(build / "python"))
    sys.path.insert(0, str(ROOT / "tests"))
    try:
        import _pyfmt_probe as probe
    except ImportError:
        sys.exit(f"no _pyfmt_probe in {build / 'python'} (build with -DNUVIO_BUILD_TESTS=ON)")
    import _python_format_golden as golden

    version = probe.identity().split("@")[1].split("+")[0]
    results = golden.outcomes(probe)
    golden.GOLDEN_FILE.parent.mkdir(exist_ok=True)
    golden.write(golden.GOLDEN_FILE, version, results)
    print(f"{golden.GOLDEN_FILE.relative_to(ROOT)}: {len(results)} cases at widths "
          f"{', '.join(map(str, golden.WIDTHS))}, version {version}")
    print(f"digest: {golden.digest(results)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
