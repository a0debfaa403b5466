#!/usr/bin/env bash
# Builds the template-compiler libFuzzer harness with clang (address and
# undefined-behaviour sanitizers) and runs it.  Not part of the test suite:
# run by hand.
#
#   tests/fuzz/run_compile_template.sh [seconds=600] [extra libFuzzer flags...]
# Seeds: the benchmark's page blocks and the templates of the parser and
# compiler tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-600}
shift || true
out=build/fuzz-compile-template
mkdir -p "$out/corpus"
srcs=(src/template_compiler/*.cpp src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp
      src/python_syntax/*.cpp src/base/*.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${srcs[@]}" tests/fuzz/compile_template_fuzz.cpp -lcrypto -licuuc -licui18n -o "$out/fuzz"
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$out/corpus" <<'PY'
import ast, hashlib, pathlib, sys
sys.path.insert(0, "bench")
import bench_grammar
d = pathlib.Path(sys.argv[1])
seeds = [bench_grammar.nuvio_block(i) for i in range(8)]
for pattern in ("test_parse_template*.py", "test_compile_template*.py"):
    for f in pathlib.Path("tests").glob(pattern):
        for node in ast.walk(ast.parse(f.read_text(encoding="utf-8"))):
            if isinstance(node, ast.Constant) and isinstance(node.value, str) and "<" in node.value:
                seeds.append(node.value)
for s in seeds:
    b = s.encode("utf-8", "surrogatepass")
    (d / hashlib.sha1(b).hexdigest()).write_bytes(b)
PY
fi
exec "$out/fuzz" "$out/corpus" -max_total_time="$secs" -timeout=10 -max_len=4096 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$@"
