#!/usr/bin/env bash
# Builds one libFuzzer harness with clang (address and undefined-behaviour
# sanitizers) and runs it, by hand; the test suite only replays the
# committed corpora.
#
#   tests/fuzz/run.sh TARGET [seconds=600] [extra libFuzzer flags...]
#
# TARGET: one of the names in the case below (safe_eval, js, grammar,
# parse_template, compile_template, html_transform, json, fluent, temporal_input, ...).
# Every target also reads its committed corpus, tests/fuzz/corpus/TARGET/,
# which the test suite replays (tests/test_fuzz_corpus.py); copy findings
# there once they are fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?usage: tests/fuzz/run.sh TARGET [seconds] [flags...]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
out=build/fuzz/$target
mkdir -p "$out/corpus"
base=(src/base/utf8.cpp src/base/unicode.cpp)
seeds=()
flags=(-max_len=4096)
cflags=()
case "$target" in
  safe_eval)
    srcs=(src/python_syntax/*.cpp src/safe_eval/*.cpp "${base[@]}" src/base/nfkc.cpp src/base/debug_quote.cpp)
    harness=tests/fuzz/fuzz_safe_eval.cpp libs=(-licuuc -licui18n) flags=(-max_len=8192)
    # CPython compiles every output: embed the interpreter (its own caches
    # are not leaks, and its allocator is left to the sanitizer).
    cflags=(-DNUVIO_FUZZ_WITH_CPYTHON $(python3-config --includes))
    libs+=($(python3-config --embed --ldflags))
    flags+=(-detect_leaks=0)
    export PYTHONMALLOC=malloc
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
    ;;
  js)
    srcs=(src/js_syntax/*.cpp src/browser_script/*.cpp "${base[@]}")
    harness=tests/fuzz/js_fuzz.cpp libs=(-licuuc)
    flags+=(-dict=tests/fuzz/js.dict)
    corpus=../shared/data/js-oracle/corpus
    [ -d "$corpus" ] && seeds+=("$corpus/pass" "$corpus/fail" "$corpus/early")
    ;;
  grammar)
    srcs=(src/peg/*.cpp src/template_parser/grammar*.cpp src/template_parser/parse_error.cpp "${base[@]}")
    harness=tests/fuzz/grammar_fuzz.cpp libs=()
    ;;
  parse_template)
    srcs=(src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp src/python_syntax/*.cpp
          "${base[@]}" src/base/nfkc.cpp src/base/debug_quote.cpp src/base/html_elements.cpp)
    harness=tests/fuzz/parse_template_fuzz.cpp libs=(-licuuc -licui18n)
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
# The first byte of an input chooses the language, the rules and the options.
for i, s in enumerate(seeds):
    for flags in (0, 0x08 | 0x10, 0x40 | (i % 8)):
        b = bytes([flags]) + s.encode()
        (d / hashlib.sha1(b).hexdigest()).write_bytes(b)
PY
    fi
    ;;
  compile_template)
    srcs=(src/template_compiler/*.cpp src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp
          src/python_syntax/*.cpp src/base/*.cpp)
    harness=tests/fuzz/compile_template_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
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
    ;;
  html_transform)
    srcs=(src/html_transform/*.cpp src/base/*.cpp)
    harness=tests/fuzz/html_transform_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  json)
    srcs=(src/json/*.cpp src/i18n/*.cpp src/i18n/*/*.cpp src/fluent/*.cpp src/locale/*.cpp src/base/*.cpp)
    harness=tests/fuzz/json_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    flags=(-max_len=8192)
    ;;
  fluent)
    srcs=(src/fluent/*.cpp src/i18n/*.cpp src/i18n/*/*.cpp src/locale/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/fluent_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    fixtures=../shared/data/fluent-syntax/fixtures
    [ -d "$fixtures" ] && seeds+=("$fixtures")
    ;;
  locale)
    srcs=(src/locale/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/locale_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  format_template)
    srcs=(src/template_formatter/*.cpp src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp
          src/python_syntax/*.cpp src/base/*.cpp)
    harness=tests/fuzz/format_template_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  embedded_finish)
    srcs=(src/template_formatter/*.cpp src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp
          src/python_syntax/*.cpp src/base/*.cpp)
    harness=tests/fuzz/embedded_finish_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  python_format)
    srcs=(src/template_formatter/*.cpp src/template_parser/*.cpp src/peg/*.cpp src/safe_eval/*.cpp
          src/python_syntax/*.cpp src/base/*.cpp)
    harness=tests/fuzz/python_format_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  temporal_input)
    srcs=(src/locale/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/temporal_input_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  catalog_compile)
    srcs=(src/i18n/*.cpp src/i18n/*/*.cpp src/fluent/*.cpp src/locale/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/catalog_compile_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    flags=(-max_len=8192)
    ;;
  link_readback)
    srcs=(src/i18n/*.cpp src/i18n/*/*.cpp src/fluent/*.cpp src/locale/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/link_readback_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    flags=(-max_len=8192)
    ;;
  tagged_args)
    srcs=(src/i18n/tagged_args.cpp src/i18n/resolve.cpp src/i18n/runtime_view.cpp src/i18n/diagnostic.cpp
          src/i18n/catalog/catalog_bidi.cpp src/i18n/catalog/catalog_diagnostic.cpp src/i18n/catalog/catalog_ranges.cpp
          src/fluent/*.cpp src/json/*.cpp src/base/*.cpp)
    harness=tests/fuzz/tagged_args_fuzz.cpp libs=(-lcrypto -licuuc -licui18n)
    ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
[ -d "tests/fuzz/corpus/$target" ] && seeds+=("tests/fuzz/corpus/$target")
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Isrc "${cflags[@]}" "${srcs[@]}" "$harness" "${libs[@]}" -o "$out/fuzz"
exec "$out/fuzz" "$out/corpus" "${seeds[@]}" "${flags[@]}" -max_total_time="$seconds" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$@"
