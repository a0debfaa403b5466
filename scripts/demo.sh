#!/usr/bin/env bash
# Sets up a fresh machine, builds the extension alone (no native tests, no
# fuzz replay drivers) for the default python3, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
NUVIO_PYTHONS="${NUVIO_PYTHONS:-$(command -v python3)}"
NUVIO_BUILD_TARGETS=_native
source scripts/setup.sh
py=${NUVIO_PYTHONS%% *}
tag=$("$py" -c 'import sys; print(sys.implementation.cache_tag)')
NUVIO_BUILD_DIR="build/$tag" "$py" examples/demo.py
