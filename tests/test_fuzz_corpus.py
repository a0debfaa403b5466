"""Replays the committed corpus of every fuzz target (seeds and findings in
tests/fuzz/corpus/<target>/) through its harness, built with a plain driver
beside the native tests from the same core libraries as the module and the
libFuzzer build, so a crash or failed check that comes back fails the suite
without clang, and a harness that no longer links fails the build."""
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
FUZZ = ROOT / "tests" / "fuzz"
CORPUS = FUZZ / "corpus"
_build = pathlib.Path(os.environ.get("NUVIO_BUILD_DIR", ROOT / "build" / sys.implementation.cache_tag))
if not _build.is_absolute():
    _build = ROOT / _build
REPLAY = _build / "fuzz_replay"


def _built_with_tests():
    cache = _build / "CMakeCache.txt"
    return cache.is_file() and "NUVIO_BUILD_TESTS:BOOL=ON" in cache.read_text(errors="replace")


def _target(stem):
    if stem.startswith("fuzz_"):
        stem = stem[len("fuzz_"):]
    if stem.endswith("_fuzz"):
        stem = stem[: -len("_fuzz")]
    return stem


HARNESSES = sorted(_target(p.stem) for p in FUZZ.glob("*.cpp") if p.stem != "replay_main")


def test_every_harness_has_a_corpus():
    missing = [t for t in HARNESSES if not (CORPUS / t).is_dir() or not any((CORPUS / t).iterdir())]
    assert not missing, f"fuzz targets without a committed corpus: {missing}"


@pytest.mark.parametrize("target", HARNESSES)
def test_corpus_replays_cleanly(target):
    exe = REPLAY / f"fuzz_replay_{target}"
    if not exe.exists():
        # A build with the native tests links every harness with the driver.
        assert not _built_with_tests(), f"{exe} is missing from a build configured with the tests"
        pytest.skip(f"{exe} is not built (configure with -DNUVIO_BUILD_TESTS=ON)")
    files = sorted(p for p in (CORPUS / target).iterdir() if p.is_file())
    proc = subprocess.run([str(exe), str(CORPUS / target)], capture_output=True, text=True,
                          errors="replace", timeout=600)
    assert proc.returncode == 0, f"{target} failed on its corpus:\n{proc.stderr[-4000:]}"
    assert proc.stdout.strip() == f"replayed {len(files)} inputs"


@pytest.mark.parametrize("script", ["run.sh"] + sorted(p.name for p in FUZZ.glob("*.py")))
def test_fuzz_scripts_run_by_name(script):
    # libFuzzer's -jobs=N starts its workers by running the script's own path.
    path = FUZZ / script
    assert os.access(path, os.X_OK), f"{script} lacks its run bit"
    assert path.read_text(encoding="utf-8").startswith("#!/usr/bin/env "), f"{script} lacks a shebang"
