#!/usr/bin/env bash
# Builds one fuzz harness with clang (libFuzzer, address and undefined-
# behaviour sanitizers) and runs it, by hand; the test suite only replays the
# committed corpora.
#
#   tests/fuzz/run.sh TARGET [seconds=600] [extra libFuzzer flags...]
#
# TARGET: a libFuzzer harness of this folder, named as its file without
# "_fuzz"/"fuzz_" and ".cpp" (safe_eval, js, grammar, parse_template,
# compile_template, html_transform, json, fluent, temporal_input, ...), or an
# atheris harness named by its file (fuzz_html_transform.py,
# fuzz_browser_script.py), which runs against the extension of the same
# build.  Every target also reads its committed corpus,
# tests/fuzz/corpus/TARGET/, which the test suite replays
# (tests/test_fuzz_corpus.py); copy findings there once they are fixed.
#
# The harnesses are built by CMake from the same core libraries as the
# module (CMakeLists.txt, NUVIO_BUILD_FUZZERS=ON) in build/fuzz; a target's
# working corpus and findings are kept in build/fuzz/TARGET/ (with -jobs=N,
# libFuzzer writes its workers' logs fuzz-N.log to the top folder).
# Environment: NUVIO_FUZZ_CXX names the compiler (default: clang++, else the
# newest clang++-NN on the path); NUVIO_FUZZ_PYTHON the Python the extension
# and the atheris harnesses are built and run for (default: python3);
# NUVIO_FUZZ_BUILD_JOBS the build's parallel jobs (default: one per core).
# What the machine lacks (clang and its libFuzzer runtime, CMake, Ninja, the
# libraries) is installed first, as scripts/setup.sh does; atheris goes into
# an environment of its own, build/fuzz/venv-atheris.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
target=${1:?usage: tests/fuzz/run.sh TARGET [seconds] [flags...]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
target=${target##*/}
build=build/fuzz

atheris=0
case "$target" in
  *.py) atheris=1 stem=${target%.py} ;;
  *) stem=$target ;;
esac
if ((atheris)); then
  [ -f "tests/fuzz/$target" ] || { echo "unknown target: $target" >&2; exit 2; }
elif [ ! -f "tests/fuzz/${target}_fuzz.cpp" ] && [ ! -f "tests/fuzz/fuzz_${target}.cpp" ]; then
  echo "unknown target: $target" >&2
  exit 2
fi

source scripts/env.sh
find_cxx() {
  if [ -n "${NUVIO_FUZZ_CXX:-}" ]; then echo "$NUVIO_FUZZ_CXX"; return; fi
  if command -v clang++ >/dev/null 2>&1; then command -v clang++; return; fi
  # Debian installs versioned names only (clang++-14, clang++-19, ...).
  compgen -c clang++- 2>/dev/null | grep -E '^clang\+\+-[0-9]+$' | sort -t- -k2,2nr | head -n1
}
missing=()
# clang compiles against the GNU C++ library, which comes with g++.
for p in g++ cmake ninja-build pkg-config libssl-dev libicu-dev; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
cxx=$(find_cxx || true)
[ -n "$cxx" ] || missing+=(clang libclang-rt-dev)
((${#missing[@]} == 0)) || apt_install "${missing[@]}"
cxx=$(command -v "${cxx:-$(find_cxx)}")
# The interpreter itself, not a wrapper script that finds it (pyenv's shims),
# so the sanitizer runtime preloaded below loads into Python alone.
py=$("${NUVIO_FUZZ_PYTHON:-python3}" -c 'import sys; print(sys.executable)')
# The compiler alone is not enough: libFuzzer and the sanitizer runtimes come
# in a package of their own (libclang-rt-NN-dev).
runtime_dir=$("$cxx" -print-runtime-dir 2>/dev/null || true)
if ! compgen -G "$runtime_dir/libclang_rt.fuzzer*.a" >/dev/null && \
   ! compgen -G "$("$cxx" -print-resource-dir)/lib/linux/libclang_rt.fuzzer*.a" >/dev/null; then
  major=$("$cxx" -dumpversion | cut -d. -f1)
  apt_install "libclang-rt-$major-dev"
fi

# Configured each run (cheap), so a source added or moved since is built;
# runs started side by side take turns at the build folder.
mkdir -p "$build"
exec 9>"$build/.run.lock"
flock 9
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DNUVIO_BUILD_FUZZERS=ON -DNUVIO_BUILD_TESTS=OFF \
  -DPython_EXECUTABLE="$py" >/dev/null
jobs=${NUVIO_FUZZ_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
if ((atheris)); then
  cmake --build "$build" -j "$jobs" --target _native
else
  cmake --build "$build" -j "$jobs" --target "fuzz_$target"
fi
flock -u 9
exec 9>&-

out=$build/$stem
mkdir -p "$out/corpus"
seeds=()
flags=(-max_len=4096)
case "$target" in
  safe_eval)
    flags=(-max_len=8192)
    # CPython compiles every output: the interpreter is embedded (its own
    # caches are not leaks, and its allocator is left to the sanitizer).
    flags+=(-detect_leaks=0)
    export PYTHONMALLOC=malloc
    if [ -z "$(ls -A "$out/corpus")" ]; then
      "$py" - "$out/corpus" <<'PY'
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
    flags+=(-dict=tests/fuzz/js.dict)
    corpus=../shared/data/js-oracle/corpus
    [ -d "$corpus" ] && seeds+=("$corpus/pass" "$corpus/fail" "$corpus/early")
    ;;
  parse_template)
    if [ -z "$(ls -A "$out/corpus")" ]; then
      "$py" - "$out/corpus" <<'PY'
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
    if [ -z "$(ls -A "$out/corpus")" ]; then
      "$py" - "$out/corpus" <<'PY'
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
  json | catalog_compile | link_readback)
    flags=(-max_len=8192)
    ;;
  fluent)
    fixtures=../shared/data/fluent-syntax/fixtures
    [ -d "$fixtures" ] && seeds+=("$fixtures")
    ;;
esac
[ -d "tests/fuzz/corpus/$stem" ] && seeds+=("tests/fuzz/corpus/$stem")
libfuzzer=("$out/corpus" "${seeds[@]}" "${flags[@]}" -max_total_time="$seconds"
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/" "$@")

if ((atheris)); then
  # atheris goes into an environment of its own under the build folder, as
  # the set-up's requirements do, never into the interpreter itself.
  nuvio_env "$py" "$build/venv-atheris" requirements-fuzz.txt
  py=$root/$build/venv-atheris/bin/python
  # atheris's own libFuzzer and address-sanitizer runtime serve the
  # instrumented extension (atheris documents this for native extensions);
  # Python's own allocations are not leaks.
  preload=$("$py" -c 'import atheris, os; print(os.path.join(atheris.path(), "asan_with_fuzzer.so"))')
  export NUVIO_BUILD_DIR=$root/$build
  export LD_PRELOAD=$preload
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  exec "$py" "tests/fuzz/$target" "${libfuzzer[@]}"
fi
exec "$build/bin/fuzz_$target" "${libfuzzer[@]}"
