#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds the extension (and the
# native tests) once for every Python we build against.
#
#   scripts/setup.sh            build for the default python3 (+ python3.13)
#
# Every interpreter gets an environment of its own, build/venv-<cache tag>,
# made with `<python> -m venv`, and the pinned requirements-dev.txt go there
# alone: nothing is installed into the interpreter itself (nor into the venv
# it may belong to), so a requirement missing from the file fails here as it
# fails on a clean machine.  A re-run reinstalls only when the file changed.
#
# Environment: NUVIO_PYTHONS="python3 /path/to/python" overrides the list
# (names are looked up on PATH; paths are taken from the folder the command
# was started in); NUVIO_BUILD_TARGETS="_native" builds only the named
# targets (default: all) in the same build folders, configured as always, so
# a later full build reuses them; NUVIO_JOBS caps the build's parallel jobs
# (and the test workers; default: one per core).
#
# Sourced by test.sh, demo.sh and bench.sh, it leaves them `nuvio_pythons`
# (the interpreters, resolved), `nuvio_tags` (their cache tags, which name
# the build folders build/<tag>) and `nuvio_envs` (the python of each one's
# environment), index for index, and `jobs`.
set -euo pipefail
: "${NUVIO_CALLER_DIR:=$PWD}"
cd "$(dirname "${BASH_SOURCE[0]}")/.."

apt_packages=(g++ cmake ninja-build pkg-config libssl-dev libicu-dev libgtest-dev ccache)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
source scripts/env.sh
if ((${#missing[@]})); then apt_install "${missing[@]}"; fi

# The Pythons to build against: the default python3 (inside a venv, the
# venv's), and python3.13 when the machine has one (directly or as a pyenv
# version).
find_python313() {
  if command -v python3.13 >/dev/null 2>&1 && python3.13 -c '' >/dev/null 2>&1; then
    command -v python3.13; return
  fi
  local root
  root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  for p in "$root"/versions/3.13*/bin/python3.13; do
    [ -x "$p" ] && "$p" -c '' >/dev/null 2>&1 && { echo "$p"; return; }
  done
}
if [ -z "${NUVIO_PYTHONS:-}" ]; then
  NUVIO_PYTHONS="$(command -v python3)"
  py313=$(find_python313 || true)
  default_ver=$(python3 -c 'import sys; print(sys.version_info[:2] == (3, 13))')
  if [ -n "$py313" ] && [ "$default_ver" = False ]; then NUVIO_PYTHONS="$NUVIO_PYTHONS $py313"; fi
fi
export NUVIO_PYTHONS

# A name or a path in NUVIO_PYTHONS, as the absolute path of a CPython 3.11+.
resolve_python() {
  local p=$1
  case $p in
    /*) ;;
    */*) p="$NUVIO_CALLER_DIR/$p" ;;
    *) p=$(command -v "$p") || { echo "setup: NUVIO_PYTHONS names $1, which is not on PATH" >&2; return 1; } ;;
  esac
  if ! [ -x "$p" ]; then
    echo "setup: NUVIO_PYTHONS names $1, and $p is no program" >&2
    return 1
  fi
  if ! "$p" -c 'import sys; sys.exit(sys.version_info < (3, 11))' 2>/dev/null; then
    echo "setup: NUVIO_PYTHONS names $1, which is no Python 3.11 or newer" >&2
    return 1
  fi
  # One of our own environments (activated, say) stands for its interpreter.
  case $("$p" -c 'import sys; print(sys.prefix)') in
    "$PWD"/build/*) p=$("$p" -c 'import os, sys; print(os.path.realpath(sys._base_executable))') ;;
  esac
  echo "$p"
}

# What an interpreter outside build/ has installed (it and the base of the
# venv it may belong to), recorded before anything is installed so that the
# tests can show it is unchanged afterwards (tests/test_setup_env.py).
outside_installed() {
  local py=$1 base
  "$py" -E scripts/installed.py
  base=$("$py" -c 'import sys; print(getattr(sys, "_base_executable", sys.executable))')
  [ "$base" = "$py" ] || "$base" -E scripts/installed.py
}

nuvio_pythons=() nuvio_tags=() nuvio_envs=()
for name in $NUVIO_PYTHONS; do
  py=$(resolve_python "$name")
  tag=$("$py" -c 'import sys; print(sys.implementation.cache_tag)')
  nuvio_pythons+=("$py") nuvio_tags+=("$tag") nuvio_envs+=("$PWD/build/venv-$tag/bin/python")
done

jobs=${NUVIO_JOBS:-$(nproc 2>/dev/null || echo 2)}
for i in "${!nuvio_pythons[@]}"; do
  py=${nuvio_pythons[$i]} tag=${nuvio_tags[$i]}
  mkdir -p build
  before=$(outside_installed "$py")
  nuvio_env "$py" "build/venv-$tag" requirements-dev.txt
  { echo "$py"; echo "$before"; } >"build/venv-$tag/.nuvio-outside"
  dir="build/$tag"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVIO_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$py" >/dev/null
  targets=()
  for target in ${NUVIO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
done
