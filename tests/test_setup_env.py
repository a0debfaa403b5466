"""The test command installs nothing outside build/: scripts/test.sh runs
pytest with the python of build/venv-<cache tag>, and what every interpreter
it was given (and the base of the venv that one may belong to) has installed
is what scripts/setup.sh recorded before it installed anything."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
from conftest import ROOT

ENV = os.environ.get("NUVIO_TEST_ENV")
pytestmark = pytest.mark.skipif(not ENV, reason="checks the environment that scripts/test.sh sets up and names "
                                "in NUVIO_TEST_ENV; this run did not come through it")


def env_dir():
    env = pathlib.Path(ENV)
    return (env if env.is_absolute() else ROOT / env).resolve()


def test_the_tests_run_in_the_environment_under_build():
    env = env_dir()
    assert env == (ROOT / "build" / f"venv-{sys.implementation.cache_tag}").resolve()
    assert pathlib.Path(sys.prefix).resolve() == env
    assert sys.prefix != sys.base_prefix
    # Isolated from the interpreter's own packages: a requirement missing
    # from requirements-dev.txt cannot be found there.
    assert (env / "pyvenv.cfg").read_text(encoding="utf-8").count("include-system-site-packages = false") == 1
    import pytest as imported
    assert pathlib.Path(imported.__file__).resolve().is_relative_to(env)
    # The tools that tests run as programs come from there too.
    assert pathlib.Path(shutil.which("ruff")).parent.resolve() == (env / "bin").resolve()


def test_nothing_was_installed_outside_build():
    recorded = (env_dir() / ".nuvio-outside").read_text(encoding="utf-8").splitlines()
    outside, before = recorded[0], set(filter(None, recorded[1:]))
    assert not pathlib.Path(outside).resolve().is_relative_to(env_dir())
    script = ROOT / "scripts" / "installed.py"
    interpreters = [outside]
    base = subprocess.run([outside, "-c", "import sys; print(getattr(sys, '_base_executable', sys.executable))"],
                          capture_output=True, text=True, check=True).stdout.strip()
    if base != outside:
        interpreters.append(base)
    now = set()
    for exe in interpreters:
        now.update(filter(None, subprocess.run([exe, "-E", str(script)], capture_output=True, text=True,
                                               check=True).stdout.splitlines()))
    added, removed = sorted(now - before), sorted(before - now)
    assert (added, removed) == ([], [])
