#!/usr/bin/env bash
# Builds the template-parser libFuzzer harness with clang (address and
# undefined-behaviour sanitizers) and runs it.  Not part of the test suite:
# run by hand.
#
#   tests/fuzz/run_parse_template.sh [seconds=600] [extra libFuzzer flags...]
# Seeds: the benchmark's page blocks and the templates of the parser tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-600}
shift || true
out=build/fuzz-parse-template
mkdir -p "$out/corpus"
srcs=(src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp src/python_syntax/*.cpp
      src/base/utf8.cpp src/base/unicode.cpp src/base/nfkc.cpp src/base/debug_quote.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${srcs[@]}" tests/fuzz/parse_template_fuzz.cpp -licuuc -licui18n -o "$out/fuzz"
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$out/corpus" <<'PY'
import ast, hashlib, pathlib, sys
sys.path.insert(0, "bench")
import bench_grammar
d = pathlib.Path(sys.argv[1])
seeds = [bench_grammar.nuvio_block(i) for i in range(8)]
for f in pathlib.Path("tests").glob("test_parse_template*.py"):
    for node in ast.walk(ast.parse(f.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and "<" in node.value:
            seeds.append(node.value)
for i, s in enumerate(seeds):
    for flags in (0, 0x08 | 0x10, 0x40 | (i % 8)):
        b = bytes([flags]) + s.encode()
        (d / hashlib.sha1(b).hexdigest()).write_bytes(b)
PY
fi
exec "$out/fuzz" "$out/corpus" -max_total_time="$secs" -timeout=10 -max_len=4096 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$@"
