#!/usr/bin/env bash
# Installs what a fresh machine lacks, then builds the extension (and the
# native tests) once for every Python we build against.
#
#   scripts/setup.sh            build for the default python3 (+ python3.13)
# Environment: NUVIO_PYTHONS="python3 /path/to/python" overrides the list;
# NUVIO_BUILD_TARGETS="_native" builds only the named targets (default: all)
# in the same build folders, configured as always, so a later full build
# reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ cmake ninja-build pkg-config libssl-dev libicu-dev libgtest-dev ccache)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# The Pythons to build against: the default python3, and python3.13 when the
# machine has one (directly or as a pyenv version).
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

jobs=$(nproc 2>/dev/null || echo 2)
for py in $NUVIO_PYTHONS; do
  "$py" -m pip install -q --disable-pip-version-check -r requirements-dev.txt
  tag=$("$py" -c 'import sys; print(sys.implementation.cache_tag)')
  dir="build/$tag"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVIO_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$py" >/dev/null
  targets=()
  for target in ${NUVIO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
done
