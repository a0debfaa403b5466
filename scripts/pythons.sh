# The interpreters the set-up builds for and the folders each one gets;
# sourced by scripts/setup.sh from the repository root (so also by test.sh,
# demo.sh and bench.sh).
#
# An interpreter is known by its own file: the real path of the interpreter
# behind whatever was named (a pyenv shim, a link, a venv's python).  Its
# build folder and environment are named after its cache tag,
# build/<tag> and build/venv-<tag>, as long as it is the only one of that
# tag in the list; of several interpreters of one tag (the system's 3.11.2
# beside pyenv's 3.11.7, say), the one that build/<tag> was configured for
# keeps it (else the first named), and each other gets build/<tag>-<hash>
# and build/venv-<tag>-<hash>, the hash being the first 8 hex digits of the
# SHA-256 of its real path, so that no two interpreters ever configure the
# same build or remake the same venv, and each keeps its folders from run to
# run, in whatever order the list names them.  The same interpreter named
# twice is built and tested once.

# The Pythons to build against when NUVIO_PYTHONS is unset: the default
# python3 (inside a venv, the venv's), and python3.13 when the machine has
# one (directly or as a pyenv version).
find_python313() {
  if command -v python3.13 >/dev/null 2>&1 && python3.13 -c '' >/dev/null 2>&1; then
    command -v python3.13; return
  fi
  local root
  root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
  for p in "$root"/versions/3.13*/bin/python3.13; do
    [ -x "$p" ] && "$p" -c '' >/dev/null 2>&1 && { echo "$p"; return; }
  done
}
default_pythons() {
  local list py313 default_ver
  list="$(command -v python3)"
  py313=$(find_python313 || true)
  default_ver=$(python3 -c 'import sys; print(sys.version_info[:2] == (3, 13))')
  if [ -n "$py313" ] && [ "$default_ver" = False ]; then list="$list $py313"; fi
  echo "$list"
}

# resolve_python NAME: a name or a path in NUVIO_PYTHONS, as one line of
# three tab-separated fields: the interpreter to run (what its sys.executable
# says, so a shim's choice is made once, here), its cache tag, and its real
# path.  NAME is looked up on PATH; a relative path is taken from
# NUVIO_CALLER_DIR.
resolve_python() {
  local p=$1 out err status
  case $p in
    /*) ;;
    */*) p="$NUVIO_CALLER_DIR/$p" ;;
    *) p=$(command -v "$p") || { echo "setup: NUVIO_PYTHONS names $1, which is not on PATH" >&2; return 1; } ;;
  esac
  if ! [ -x "$p" ]; then
    echo "setup: NUVIO_PYTHONS names $1, and $p is no program" >&2
    return 1
  fi
  # Written for any Python, so that an old one still says which it is.
  err=$(mktemp)
  status=0
  out=$("$p" -c 'import sys; print("%d.%d.%d %d" % (tuple(sys.version_info[:3]) + (sys.version_info >= (3, 11),)))' \
    2>"$err") || status=$?
  if ((status)); then
    # Its own words: a pyenv shim of a version that is not active, a broken
    # installation, a missing library say there what is wrong.
    echo "setup: NUVIO_PYTHONS names $1, which does not start ($p exits with status $status):" >&2
    { [ -z "$out" ] || printf '%s\n' "$out"; cat "$err"; } | sed 's/^./  &/' >&2
    rm -f "$err"
    return 1
  fi
  rm -f "$err"
  case $out in
    *" 1") ;;
    [0-9]*.*" 0") echo "setup: NUVIO_PYTHONS names $1, which is Python ${out% 0}, no Python 3.11 or newer" >&2; return 1 ;;
    *) echo "setup: NUVIO_PYTHONS names $1, which is no Python 3.11 or newer" >&2; return 1 ;;
  esac
  "$p" -c '
import os, sys
base = os.path.realpath(getattr(sys, "_base_executable", sys.executable))
exe = sys.executable or sys.argv[0]
# One of our own environments (activated, say) stands for its interpreter.
if os.path.realpath(sys.prefix).startswith(os.path.realpath(sys.argv[1]) + os.sep):
    exe = base
print(exe, sys.implementation.cache_tag, base, sep="\t")
' "$PWD/build"
}

# nuvio_resolve_pythons: the interpreters of NUVIO_PYTHONS, resolved, in
# nuvio_pythons, with their cache tags in nuvio_tags, their real paths in
# nuvio_bases, the names of their folders in nuvio_keys (build/<key> and
# build/venv-<key>) and the python of each one's environment in nuvio_envs,
# index for index.
nuvio_resolve_pythons() {
  nuvio_pythons=() nuvio_tags=() nuvio_bases=() nuvio_keys=() nuvio_envs=()
  local name line py tag base key i j same owner plain
  for name in $NUVIO_PYTHONS; do
    line=$(resolve_python "$name") || return 1
    IFS=$'\t' read -r py tag base <<<"$line"
    same=
    for i in "${!nuvio_bases[@]}"; do
      [ "${nuvio_bases[$i]}" = "$base" ] && same=$i
    done
    if [ -n "$same" ]; then
      echo "setup: NUVIO_PYTHONS names $base again (as $name); it is built and tested once"
      continue
    fi
    nuvio_pythons+=("$py") nuvio_tags+=("$tag") nuvio_bases+=("$base")
  done
  # Of the interpreters of one cache tag, build/<tag> goes to the one it was
  # configured for (its stamp, .nuvio-python), else to the first named that
  # has no folder build/<tag>-<hash> of its own yet; so neither the order of
  # the list nor the others named with it move a folder from one interpreter
  # to another.
  local hashed=()
  for i in "${!nuvio_bases[@]}"; do
    hashed+=("${nuvio_tags[$i]}-$(printf '%s' "${nuvio_bases[$i]}" | sha256sum | cut -c1-8)")
  done
  for i in "${!nuvio_bases[@]}"; do
    tag=${nuvio_tags[$i]} base=${nuvio_bases[$i]}
    owner=$(cat "build/$tag/.nuvio-python" 2>/dev/null || true)
    plain=
    for j in "${!nuvio_tags[@]}"; do
      [ "${nuvio_tags[$j]}" = "$tag" ] || continue
      if [ "${nuvio_bases[$j]}" = "$owner" ]; then plain=$j; break; fi
      if [ -z "$plain" ] && [ "$(cat "build/${hashed[$j]}/.nuvio-python" 2>/dev/null)" != "${nuvio_bases[$j]}" ]; then
        plain=$j
      fi
    done
    key=$tag
    if [ "$plain" != "$i" ]; then
      key=${hashed[$i]}
      if [ -n "$plain" ]; then
        echo "setup: $base has the cache tag $tag of ${nuvio_bases[$plain]} too; it builds in build/$key" \
          "and tests in build/venv-$key"
      else
        echo "setup: $base builds in build/$key and tests in build/venv-$key, as in earlier runs"
      fi
    fi
    nuvio_keys+=("$key")
    nuvio_envs+=("$PWD/build/venv-$key/bin/python")
  done
}

# nuvio_configure DIR BASE [cmake flags...]: configures the build folder DIR
# for the interpreter whose real path is BASE.  A folder configured for
# another interpreter (or before the folders were stamped) is configured
# afresh: CMake keeps the headers and libraries it found first even when
# Python_EXECUTABLE changes, so the second interpreter would be built against
# the first one's.  Unchanged compile commands rebuild nothing.
nuvio_configure() {
  local dir=$1 base=$2
  shift 2
  if [ "$(cat "$dir/.nuvio-python" 2>/dev/null)" != "$base" ]; then
    rm -f "$dir/CMakeCache.txt" "$dir/.nuvio-python"
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "$base" >"$dir/.nuvio-python"
}
