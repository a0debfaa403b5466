"""The test command installs nothing outside build/: scripts/test.sh runs
pytest with the python of build/venv-<cache tag> against the build of the
same interpreter, and what every interpreter
it was given (and the base of the venv that one may belong to) has installed
is what scripts/setup.sh recorded before it installed anything."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest
from conftest import ROOT

ENV = os.environ.get("NUVIO_TEST_ENV")
pytestmark = pytest.mark.skipif(not ENV, reason="checks the environment that scripts/test.sh sets up and names "
                                "in NUVIO_TEST_ENV; this run did not come through it")


def env_dir():
    env = pathlib.Path(ENV)
    return (env if env.is_absolute() else ROOT / env).resolve()


def interpreter():
    """The real path of the interpreter behind this environment."""
    return os.path.realpath(getattr(sys, "_base_executable", sys.executable))


def test_the_tests_run_in_the_environment_under_build():
    env = env_dir()
    # build/venv-<cache tag>, or build/venv-<cache tag>-<hash> for a second
    # interpreter of the same tag.
    assert env.parent == (ROOT / "build").resolve()
    tag = re.escape(sys.implementation.cache_tag)
    assert re.fullmatch(rf"venv-{tag}(-[0-9a-f]{{8}})?", env.name), env.name
    # Made from the interpreter these tests run under, not remade since from
    # another one of the same version.
    assert (env / ".nuvio-base").read_text(encoding="utf-8").strip() == interpreter()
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


def test_the_extension_comes_from_the_build_of_this_interpreter():
    build = pathlib.Path(os.environ["NUVIO_BUILD_DIR"])
    build = (build if build.is_absolute() else ROOT / build).resolve()
    # The build and the environment are a pair: build/<key>, build/venv-<key>.
    assert "venv-" + build.name == env_dir().name
    assert (build / ".nuvio-python").read_text(encoding="utf-8").strip() == interpreter()
    import nuvio_core._native as native
    assert pathlib.Path(native.__file__).resolve().is_relative_to(build)
    # Compiled against this interpreter's headers: CMake keeps the ones it
    # found first when a folder is configured again for another interpreter.
    include = sysconfig.get_config_var("INCLUDEPY")
    commands = (build / "build.ninja").read_text(encoding="utf-8")
    assert include in commands or os.path.realpath(include) in commands, include
