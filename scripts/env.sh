# Shell functions shared by the set-up (scripts/setup.sh) and the fuzz
# runner (tests/fuzz/run.sh); sourced from the repository root.

# apt_install PACKAGE...: installs Debian packages (with sudo when not root).
apt_install() {
  echo "setup: installing $*"
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$@" >/dev/null
}

# nuvio_env PY VENV REQUIREMENTS: makes VENV a venv of PY (again, when it was
# made from another interpreter or no longer runs) and installs the pinned
# REQUIREMENTS into it unless the same file was installed there last time.
nuvio_env() {
  local py=$1 venv=$2 req=$3 base stamp want
  # The interpreter's own file, however it was reached (a venv's python, a
  # pyenv shim, a link).
  base=$("$py" -c 'import os, sys; print(os.path.realpath(getattr(sys, "_base_executable", sys.executable)))')
  if ! [ -x "$venv/bin/python" ] || ! "$venv/bin/python" -c '' 2>/dev/null ||
     [ "$(cat "$venv/.nuvio-base" 2>/dev/null)" != "$base" ]; then
    if ! "$py" -c 'import ensurepip, venv' 2>/dev/null; then
      # Debian and Ubuntu ship venv's pip apart from the interpreter.
      case $base in
        /usr/bin/*) apt_install "python3-venv" \
          "python$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')-venv" ;;
        *) echo "setup: $py cannot make a venv (no ensurepip)" >&2; return 1 ;;
      esac
    fi
    echo "setup: making $venv from $base"
    "$py" -m venv --clear "$venv"
    echo "$base" >"$venv/.nuvio-base"
  fi
  stamp="$venv/.nuvio-$(basename "$req").sha256"
  want=$(sha256sum "$req" | cut -d' ' -f1)
  if [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    echo "setup: installing $req into $venv"
    rm -f "$stamp"
    # Settings that would send pip's files elsewhere are dropped.
    env -u PIP_TARGET -u PIP_PREFIX -u PIP_ROOT -u PIP_USER -u PYTHONUSERBASE \
      PIP_REQUIRE_VIRTUALENV=1 PIP_DISABLE_PIP_VERSION_CHECK=1 \
      "$venv/bin/python" -m pip install -q -r "$req"
    echo "$want" >"$stamp"
  fi
}
