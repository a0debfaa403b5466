#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test: the native
# (GoogleTest) suite once, and pytest under every Python built against,
# spread over one worker per core (NUVIO_TEST_WORKERS sets the number; 0 runs
# the tests in this process).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh

first=1
for py in $NUVIO_PYTHONS; do
  tag=$("$py" -c 'import sys; print(sys.implementation.cache_tag)')
  if ((first)); then
    echo "== native tests ($tag build)"
    "build/$tag/native_tests" --gtest_brief=1
    first=0
  fi
  echo "== pytest under $("$py" --version)"
  NUVIO_BUILD_DIR="build/$tag" "$py" -m pytest -q -n "${NUVIO_TEST_WORKERS:-$jobs}" tests
done
