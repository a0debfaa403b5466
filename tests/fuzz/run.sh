#!/usr/bin/env bash
# Builds the libFuzzer harness with clang (address and undefined-behaviour
# sanitizers) and runs it, seeded with the JavaScript corpus in
# ../shared/data/js-oracle when present.
#   tests/fuzz/run.sh [seconds=600] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
shift || true
out=build/fuzz
mkdir -p "$out/corpus"
srcs=(src/js_syntax/*.cpp src/browser_script/*.cpp src/base/utf8.cpp src/base/unicode.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I src "${srcs[@]}" tests/fuzz/js_fuzz.cpp -licuuc -o "$out/js_fuzz"
seeds=()
if [ -d ../shared/data/js-oracle/corpus ]; then
  seeds+=(../shared/data/js-oracle/corpus/pass ../shared/data/js-oracle/corpus/fail ../shared/data/js-oracle/corpus/early)
fi
exec "$out/js_fuzz" "$out/corpus" "${seeds[@]}" -dict=tests/fuzz/js.dict -max_total_time="$seconds" \
  -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 "$@"
