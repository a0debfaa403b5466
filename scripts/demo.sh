#!/usr/bin/env bash
# Sets up a fresh machine, builds the extension alone (no native tests, no
# fuzz replay drivers) for the default python3, and runs the demo with the
# python of its environment build/venv-<cache tag> (see scripts/setup.sh).
set -euo pipefail
: "${NUVIO_CALLER_DIR:=$PWD}"
cd "$(dirname "$0")/.."
NUVIO_PYTHONS="${NUVIO_PYTHONS:-$(command -v python3)}"
NUVIO_BUILD_TARGETS=_native
source scripts/setup.sh
NUVIO_BUILD_DIR="build/${nuvio_keys[0]}" "${nuvio_envs[0]}" examples/demo.py
