#!/usr/bin/env bash
# Sets up a fresh machine as scripts/test.sh does, installs the pinned peers
# (requirements-bench.txt) into an environment of their own,
# build/venv-bench-<cache tag> of the first Python (apart from the tests'
# one, so that a peer never stands in for a test requirement that is
# missing; the first Python always keeps the plain folder names), builds the
# extension and the native benchmark targets (-DNUVIO_BUILD_BENCH=ON), runs
# every benchmark in bench/ and ends with one summary table: road, size, our
# time, peer time, ratio, and what both sides do.  Runs from any folder.
# Once built, a whole run takes about ten minutes on an 8-core machine; lower
# NUVIO_BENCH_SECONDS and NUVIO_BENCH_PEER_SECONDS shorten it.
#
# Environment: NUVIO_BUILD_DIR picks the build to configure and bench
# (default build/<cache tag> of the first Python; a relative path is taken
# from the current folder when it exists there, else from the repository
# root);
# NUVIO_PYTHONS the Pythons to set up, names or paths (default: python3
# alone; the benchmarks run under the first);
# NUVIO_BENCH_SECONDS the minimum timing per contender and size (default 0.5);
# NUVIO_BENCH_PEER_SECONDS the longest round of a peer that is timed (default
# 5): at larger sizes a slow peer is not run, and the tables say so ("not
# run: over 5 s per round").
set -euo pipefail
if [ -n "${NUVIO_BUILD_DIR:-}" ] && [ "${NUVIO_BUILD_DIR#/}" = "$NUVIO_BUILD_DIR" ] &&
   [ -d "$NUVIO_BUILD_DIR" ]; then
  NUVIO_BUILD_DIR="$(cd "$NUVIO_BUILD_DIR" && pwd)"
fi
: "${NUVIO_CALLER_DIR:=$PWD}"
cd "$(dirname "$0")/.."
: "${NUVIO_PYTHONS:=$(command -v python3)}"
export NUVIO_PYTHONS
source scripts/setup.sh

key=${nuvio_keys[0]}
dir="${NUVIO_BUILD_DIR:-build/$key}"
seconds="${NUVIO_BENCH_SECONDS:-0.5}"
export NUVIO_BENCH_SECONDS="$seconds"
nuvio_env "${nuvio_pythons[0]}" "build/venv-bench-$key" requirements-bench.txt
py="$PWD/build/venv-bench-$key/bin/python"
# Its bin first on PATH, as its activation would: the peers that run as
# programs (ruff) are the pinned ones installed there.
export PATH="$(dirname "$py"):$PATH"
# The test probes too: some benchmarks time a native stage that no public
# entry stops at (or that has none yet) through them.
nuvio_configure "$dir" "${nuvio_bases[0]}" -DCMAKE_BUILD_TYPE=Release -DNUVIO_BUILD_BENCH=ON -DNUVIO_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="${nuvio_pythons[0]}"
cmake --build "$dir" -j "$jobs"
NUVIO_BUILD_DIR="$(cd "$dir" && pwd)"
export NUVIO_BUILD_DIR

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export NUVIO_BENCH_SUMMARY="$summary"
failed=()
run() {
  echo
  echo "== $*"
  "$py" "$@" || failed+=("$1")
}
run bench/bench_parse_template.py --min-seconds "$seconds"
run bench/bench_compile_template.py --min-seconds "$seconds"
run bench/bench_grammar.py --min-seconds "$seconds"
run bench/bench_safe_eval.py --min-seconds "$seconds"
run bench/bench_html_transform.py
run bench/bench_client_graph.py
run bench/bench_js.py --seconds "$seconds"
run bench/bench_ownership.py
run bench/bench_format_template.py --min-seconds "$seconds"
run bench/bench_embedded_format.py
run bench/bench_fluent.py --min-seconds "$seconds"
run bench/bench_i18n_json.py --min-seconds "$seconds"
run bench/bench_locale.py --min-seconds "$seconds"
run bench/bench_python_format.py --min-seconds "$seconds"
run bench/bench_catalog_compile.py --min-seconds "$seconds"
run bench/bench_resolve.py --seconds "$seconds"
run bench/bench_dates.py

"$py" bench/summary.py "$summary"
if ((${#failed[@]})); then
  echo "benchmarks that failed: ${failed[*]}" >&2
  exit 1
fi
