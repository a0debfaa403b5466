#!/usr/bin/env bash
# Builds the libFuzzer harness with clang (address and undefined-behaviour
# sanitizers) and runs it.  Not part of the test suite: run by hand.
#
#   tests/fuzz/run.sh [seconds=600] [extra libFuzzer flags...]
# Seeds: expressions mined from the interpreter's own test files.
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-600}
shift || true
out=build/fuzz
mkdir -p "$out/corpus"
srcs=(src/python_syntax/*.cpp src/safe_eval/*.cpp src/base/utf8.cpp src/base/unicode.cpp src/base/nfkc.cpp)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${srcs[@]}" tests/fuzz/fuzz_safe_eval.cpp -licuuc -licui18n -o "$out/fuzz_safe_eval"
if [ -z "$(ls -A "$out/corpus")" ]; then
  python3 - "$out/corpus" <<'PY'
import sys, pathlib, hashlib
sys.path.insert(0, "tests")
import pysyn_oracle as o
import test
segs = []
for f in sorted(pathlib.Path(test.__file__).parent.glob("test_*.py"))[::5]:
    try:
        segs.extend(o.expression_segments(f.read_text(encoding="utf-8"), limit=40))
    except Exception:
        pass
d = pathlib.Path(sys.argv[1])
for s in segs[:4000]:
    b = s.encode()
    (d / hashlib.sha1(b).hexdigest()).write_bytes(b)
PY
fi
exec "$out/fuzz_safe_eval" "$out/corpus" -max_total_time="$secs" -timeout=10 -max_len=8192 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$@"
