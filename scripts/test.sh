#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the native
# (GoogleTest) suite once, and pytest under every Python built against, each
# in its own environment build/venv-<key> against its own build build/<key>
# (the cache tag, or the tag and a hash for a second interpreter of one tag:
# see scripts/setup.sh),
# spread over one worker per core (NUVIO_TEST_WORKERS sets the number; 0 runs
# the tests in this process).
set -euo pipefail
: "${NUVIO_CALLER_DIR:=$PWD}"
cd "$(dirname "$0")/.."
source scripts/setup.sh

for i in "${!nuvio_pythons[@]}"; do
  key=${nuvio_keys[$i]} py=${nuvio_envs[$i]}
  if ((i == 0)); then
    echo "== native tests ($key build)"
    "build/$key/native_tests" --gtest_brief=1
  fi
  echo "== pytest under $("$py" --version) (${nuvio_bases[$i]}) in build/venv-$key"
  # The environment's bin first on PATH, as its activation would: the tools
  # the tests run (ruff) are the pinned ones installed there.  NUVIO_TEST_ENV
  # tells tests/test_setup_env.py which environment to check.
  PATH="$(dirname "$py"):$PATH" NUVIO_BUILD_DIR="build/$key" NUVIO_TEST_ENV="build/venv-$key" \
    "$py" -m pytest -q -n "${NUVIO_TEST_WORKERS:-$jobs}" tests
done
