#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds the extension (and the
# native tests) once for every Python we build against.
#
#   scripts/setup.sh            build for the default python3 (+ python3.13)
#
# Every interpreter gets a build folder build/<cache tag> and an environment
# build/venv-<cache tag> of its own (a second interpreter of the same cache
# tag gets build/<cache tag>-<hash> and build/venv-<cache tag>-<hash>: see
# scripts/pythons.sh), the environment made with `<python> -m venv`, and the
# pinned requirements-dev.txt go there alone: nothing is installed into the interpreter itself (nor into the venv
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
# (the interpreters, resolved, each once), `nuvio_tags` (their cache tags),
# `nuvio_bases` (their real paths), `nuvio_keys` (the names of their folders,
# build/<key> and build/venv-<key>) and `nuvio_envs` (the python of each
# one's environment), index for index, `jobs`, and `nuvio_configure`.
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

source scripts/pythons.sh
if [ -z "${NUVIO_PYTHONS:-}" ]; then NUVIO_PYTHONS=$(default_pythons); fi
export NUVIO_PYTHONS

# What an interpreter outside build/ has installed (it and the base of the
# venv it may belong to), recorded before anything is installed so that the
# tests can show it is unchanged afterwards (tests/test_setup_env.py).
outside_installed() {
  local py=$1 base
  "$py" -E scripts/installed.py
  base=$("$py" -c 'import sys; print(getattr(sys, "_base_executable", sys.executable))')
  [ "$base" = "$py" ] || "$base" -E scripts/installed.py
}

nuvio_resolve_pythons

jobs=${NUVIO_JOBS:-$(nproc 2>/dev/null || echo 2)}
for i in "${!nuvio_pythons[@]}"; do
  py=${nuvio_pythons[$i]} key=${nuvio_keys[$i]}
  mkdir -p build
  before=$(outside_installed "$py")
  nuvio_env "$py" "build/venv-$key" requirements-dev.txt
  { echo "$py"; echo "$before"; } >"build/venv-$key/.nuvio-outside"
  dir="build/$key"
  nuvio_configure "$dir" "${nuvio_bases[$i]}" -DCMAKE_BUILD_TYPE=Release -DNUVIO_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$py"
  targets=()
  for target in ${NUVIO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
done
