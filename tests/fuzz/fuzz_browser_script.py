#!/usr/bin/env python3
"""atheris harness of the four browser-script functions through the
Python binding: any str input must give a well-formed result and never
raise (the native core alone is fuzzed by tests/fuzz/run.sh js).

Not part of the test suite.  Run by hand for ten minutes with
    tests/fuzz/run.sh fuzz_browser_script.py 600 [libFuzzer flags, e.g. -jobs=4]
which builds the extension with clang, coverage counters and the address
sanitizer in build/fuzz (cmake -DNUVIO_BUILD_FUZZERS=ON) and runs, with
the working corpus in build/fuzz/fuzz_browser_script/corpus:
    NUVIO_BUILD_DIR=build/fuzz ASAN_OPTIONS=detect_leaks=0 \\
    LD_PRELOAD=$(build/fuzz/venv-atheris/bin/python -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))') \\
        build/fuzz/venv-atheris/bin/python tests/fuzz/fuzz_browser_script.py CORPUS_DIR -max_total_time=600
Against the plain build (no NUVIO_BUILD_DIR, no preload) it runs too, but
sees no coverage of the native code, so its corpus does not grow.
"""
import os
import pathlib
import sys

import atheris

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / os.environ.get("NUVIO_BUILD_DIR", f"build/{sys.implementation.cache_tag}") / "python"))

from nuvio_core._native import template_parser as tp  # noqa: E402


def check_records(records, width):
    for r in records:
        assert isinstance(r, tuple) and len(r) == width, r


def one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    text = fdp.ConsumeUnicodeNoSurrogates(len(data))
    for mode in ("expression", "statement"):
        ok, ids = tp.analyze_browser_source(text, mode)
        assert ok or ids == []
        check_records(ids, 3)
        size = len(text.encode())
        assert all(0 <= s < e <= size for _, s, e in ids)
    ok, free, members, writes = tp.analyze_component_source(text)
    assert ok or (free == members == writes == [])
    check_records(free, 3)
    check_records(members, 5)
    check_records(writes, 5)
    assert tp.analyze_component_scope_writes(text) == writes
    ok2, accesses = tp.analyze_component_members(text)
    assert ok2 == ok
    check_records(accesses, 6)


if __name__ == "__main__":
    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()
