"""Which interpreters the set-up builds for, and the folders each one gets
(scripts/pythons.sh, sourced by scripts/setup.sh): two interpreters of one
cache tag never share a build folder or a venv, one interpreter named twice
(a shim, a link and its real path) is built once, an interpreter that does
not start is shown in its own words, and a build folder configured for
another interpreter is configured afresh.  Nothing here builds: the
resolution runs alone, and CMake is a stub."""
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import pytest
from conftest import ROOT

BASE = os.path.realpath(getattr(sys, "_base_executable", sys.executable))
TAG = sys.implementation.cache_tag

# Prints the resolution's arrays, one interpreter a line, after its notes.
RESOLVE = r'''
source scripts/pythons.sh
nuvio_resolve_pythons || exit $?
echo "--"
for i in "${!nuvio_pythons[@]}"; do
  printf '%s\t%s\t%s\t%s\t%s\n' "${nuvio_pythons[$i]}" "${nuvio_tags[$i]}" "${nuvio_bases[$i]}" \
    "${nuvio_keys[$i]}" "${nuvio_envs[$i]}"
done
'''


def checkout(path):
    """A checkout of the set-up's resolution alone, with an empty build/."""
    (path / "scripts").mkdir(parents=True)
    shutil.copy2(ROOT / "scripts" / "pythons.sh", path / "scripts" / "pythons.sh")
    (path / "build").mkdir()
    return path


def resolve(names, caller=ROOT, env=None, root=None):
    """The resolution in `root` (a checkout of its own, fresh by default)."""
    if root is None:
        with tempfile.TemporaryDirectory() as fresh:
            return resolve(names, caller, env, checkout(pathlib.Path(fresh)))
    env = dict(env or os.environ, NUVIO_PYTHONS=" ".join(map(str, names)), NUVIO_CALLER_DIR=str(caller))
    done = subprocess.run(["bash", "-c", RESOLVE], cwd=root, env=env, capture_output=True, text=True, timeout=120)
    if done.returncode:
        return None, done.stdout, done.stderr
    notes, _, table = done.stdout.partition("--\n")
    rows = [dict(zip(("python", "tag", "base", "key", "env"), line.split("\t"))) for line in table.splitlines()]
    for row in rows:
        row["env"] = os.path.relpath(row["env"], root)
    return rows, notes, done.stderr


def executable(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


@pytest.fixture(scope="module")
def names(tmp_path_factory):
    """The interpreter running the tests under several names, and a second
    interpreter of the same version and cache tag: a copy of it elsewhere."""
    tmp = tmp_path_factory.mktemp("pythons")
    (tmp / "link").mkdir()
    (tmp / "link" / "python3").symlink_to(BASE)
    copy = tmp / "other" / os.path.basename(BASE)
    copy.parent.mkdir()
    shutil.copy2(BASE, copy)
    started = subprocess.run([str(copy), "-c", "import sys; print(sys.implementation.cache_tag)"],
                             capture_output=True, text=True)
    if started.returncode or started.stdout.strip() != TAG:
        pytest.skip(f"a copy of {BASE} does not start outside its folder: {started.stderr.strip()}")
    (tmp / "copylink").mkdir()
    (tmp / "copylink" / "python3").symlink_to(copy)
    return {
        "base": BASE,
        "link": str(tmp / "link" / "python3"),
        # What a pyenv shim does: finds the interpreter and runs it.
        "shim": str(executable(tmp / "shim" / "python3", f'#!/bin/sh\nexec "{BASE}" "$@"\n')),
        "copy": str(copy),
        "copylink": str(tmp / "copylink" / "python3"),
    }


# The names given, and the interpreters set up for them, in order.
CASES = [
    (["base"], ["base"]),
    (["shim", "base", "link"], ["base"]),
    (["base", "copy"], ["base", "copy"]),
    (["copy", "base"], ["copy", "base"]),
    (["link", "copylink", "shim", "copy"], ["base", "copy"]),
    (["copylink", "shim"], ["copy", "base"]),
]


def test_each_interpreter_gets_folders_of_its_own_and_keeps_them(names):
    second_keys = {}
    for given, expected in CASES:
        rows, notes, err = resolve([names[n] for n in given])
        assert rows is not None, (given, err)
        assert [r["base"] for r in rows] == [os.path.realpath(names[n]) for n in expected], given
        assert all(r["tag"] == TAG for r in rows)
        keys = [r["key"] for r in rows]
        # The usual folder names stay with the first interpreter of the tag.
        assert keys[0] == TAG, given
        assert len(set(keys)) == len(keys), given
        for interpreter, row in zip(expected[1:], rows[1:]):
            assert re.fullmatch(re.escape(TAG) + r"-[0-9a-f]{8}", row["key"]), row
            second_keys.setdefault(interpreter, set()).add(row["key"])
            assert f"build/{row['key']}" in notes and f"build/venv-{row['key']}" in notes
        assert [r["env"] for r in rows] == [f"build/venv-{k}/bin/python" for k in keys]
        if len(given) > len(expected):
            assert "built and tested once" in notes, given
        # A shim's choice of interpreter is made once: what runs is the
        # interpreter itself.
        assert names["shim"] not in [r["python"] for r in rows]
        for row in rows:
            assert os.path.realpath(row["python"]) == row["base"]
    # A second interpreter's folder does not depend on what else was named.
    assert second_keys and all(len(keys) == 1 for keys in second_keys.values()), second_keys
    assert second_keys["copy"] != second_keys["base"]


def test_folders_stay_with_their_interpreters_in_any_order(names, tmp_path):
    root = checkout(tmp_path / "checkout")

    def keys(*given):
        rows, notes, err = resolve([names[n] for n in given], root=root)
        assert rows is not None, err
        return {os.path.realpath(names[n]): row["key"] for n, row in zip(given, rows)}

    first = keys("base", "copy")
    assert first[BASE] == TAG
    for base, key in first.items():  # as nuvio_configure stamps a folder it configured
        (root / "build" / key).mkdir()
        (root / "build" / key / ".nuvio-python").write_text(base + "\n", encoding="utf-8")
    # Swapped, or either one alone: each keeps the folders it was built in.
    assert keys("copy", "base") == first
    assert keys("copy") == {os.path.realpath(names["copy"]): first[os.path.realpath(names["copy"])]}
    assert keys("base") == {BASE: TAG}
    # A folder configured for the copy stays the copy's, whoever is named first.
    (root / "build" / TAG / ".nuvio-python").write_text(os.path.realpath(names["copy"]) + "\n", encoding="utf-8")
    swapped = keys("base", "copy")
    assert swapped[os.path.realpath(names["copy"])] == TAG and swapped[BASE] != TAG


def test_an_interpreter_that_cannot_run_is_refused_in_its_own_words(tmp_path):
    not_found = "pyenv: python3.12: command not found"
    executable(tmp_path / "bin" / "python3.12", f'#!/bin/sh\necho "{not_found}" >&2\nexit 127\n')
    executable(tmp_path / "bin" / "silent", "#!/bin/sh\nexit 0\n")
    (tmp_path / "bin" / "plain").write_text("", encoding="utf-8")
    for name, words in [
        ("bin/python3.12", ["does not start", "status 127", not_found]),
        (tmp_path / "bin" / "python3.12", [not_found]),
        (tmp_path / "bin" / "silent", ["which is no Python 3.11 or newer"]),
        (tmp_path / "bin" / "plain", ["is no program"]),
        ("nuvio-no-such-python", ["nuvio-no-such-python, which is not on PATH"]),
    ]:
        rows, _, err = resolve([BASE, name], caller=tmp_path)
        assert rows is None, name
        for word in words:
            assert word in err, (name, err)
        if not_found in words:
            assert "3.11 or newer" not in err


def older_pythons():
    """Interpreters older than 3.11 that the machine has (pyenv's)."""
    root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
    for exe in sorted(root.glob("versions/*/bin/python")):
        if re.fullmatch(r"(2\.\d+|3\.([0-9]|10))\.\d+", exe.parent.parent.name):
            yield exe


def test_an_older_python_says_which_it_is():
    exe = next(older_pythons(), None)
    if exe is None:
        pytest.skip("no Python older than 3.11 on this machine (looked in pyenv's versions)")
    version = subprocess.run([str(exe), "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True, check=True).stdout.strip()
    rows, _, err = resolve([exe])
    assert rows is None
    assert f"which is Python {version}, no Python 3.11 or newer" in err


def test_a_pyenv_shim_of_a_version_not_active_shows_pyenvs_message():
    pyenv = shutil.which("pyenv")
    if pyenv is None:
        pytest.skip("pyenv is not on this machine")
    root = pathlib.Path(subprocess.run([pyenv, "root"], capture_output=True, text=True).stdout.strip())
    active = re.fullmatch(re.escape(str(root)) + r"/versions/(3\.(\d+)\.\d+)/bin/[^/]+", BASE)
    if active is None:
        pytest.skip("the interpreter running the tests is no pyenv version")
    version = active.group(1)
    shims = sorted(p for p in (root / "shims").glob("python3.*")
                   if re.fullmatch(r"python3\.\d+", p.name) and p.name != f"python3.{active.group(2)}")
    env = dict(os.environ, PYENV_VERSION=version, PATH=f"{root / 'shims'}:{os.environ['PATH']}")
    for shim in shims:
        own = subprocess.run([str(shim), "-c", ""], capture_output=True, text=True, env=env)
        if own.returncode:
            break
    else:
        pytest.skip(f"every python3.N shim of pyenv starts under PYENV_VERSION={version}")
    rows, _, err = resolve([shim.name], env=env)
    assert rows is None
    assert own.stderr.strip().splitlines()[0] in err
    assert "3.11 or newer" not in err


# A stub cmake: says whether the folder still had its cache when configured,
# and leaves one.
CMAKE = r'''#!/bin/sh
while [ $# -gt 0 ]; do [ "$1" = -B ] && dir=$2; shift; done
if [ -f "$dir/CMakeCache.txt" ]; then echo kept; else echo fresh; fi >>"$NUVIO_CMAKE_LOG"
mkdir -p "$dir" && echo cache >"$dir/CMakeCache.txt"
'''


def test_a_build_folder_configured_for_another_interpreter_is_configured_afresh(tmp_path):
    executable(tmp_path / "bin" / "cmake", CMAKE)
    log = tmp_path / "cmake.log"
    env = dict(os.environ, PATH=f"{tmp_path / 'bin'}:{os.environ['PATH']}", NUVIO_CMAKE_LOG=str(log))
    # (the folder's state before: its stamp and whether it has a cache; the
    # interpreter configuring it; what CMake then finds)
    for stamp, cache, base, found in [
        (None, False, "/py/a", "fresh"),
        ("/py/a", True, "/py/a", "kept"),
        ("/py/a", True, "/py/b", "fresh"),
        # A folder configured before folders were stamped.
        (None, True, "/py/a", "fresh"),
    ]:
        build = tmp_path / "build"
        shutil.rmtree(build, ignore_errors=True)
        build.mkdir()
        if stamp:
            (build / ".nuvio-python").write_text(stamp + "\n", encoding="utf-8")
        if cache:
            (build / "CMakeCache.txt").write_text("cache\n", encoding="utf-8")
        log.write_text("", encoding="utf-8")
        subprocess.run(["bash", "-c", 'source scripts/pythons.sh; nuvio_configure "$1" "$2" -DX=1', "-",
                        str(build), base], cwd=ROOT, env=env, check=True, timeout=60)
        assert log.read_text(encoding="utf-8").split() == [found], (stamp, cache, base)
        assert (build / ".nuvio-python").read_text(encoding="utf-8").strip() == base
