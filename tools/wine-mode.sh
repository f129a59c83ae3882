# Sourced by the install and test scripts: which Wine runs the 32-bit tests.
#   native  Debian 12's Wine with its 32-bit half (needs a kernel that runs
#           32-bit Linux programs)
#   wow64   Wine's WoW64 build inside the root of tools/wow64-root.sh
# SV_WINE_MODE=native or wow64 chooses by hand; otherwise the kernel decides.
sv_wine_mode() {
  case ${SV_WINE_MODE:-} in
    native|wow64) echo "$SV_WINE_MODE"; return ;;
    "") ;;
    *) echo "SV_WINE_MODE must be native or wow64, not '$SV_WINE_MODE'" >&2; return 2 ;;
  esac
  if bash "$(dirname "${BASH_SOURCE[0]}")/probe-32bit-kernel.sh"; then
    echo native
  else
    echo wow64
  fi
}

# sv_wine_use NAME FOLDER...: readies the Wine of this machine's mode for the
# calling script (NAME starts its messages) and the folders its programs
# read and write. In wow64 mode that is the WoW64 root (made once, needs root
# rights) with each FOLDER bound into it at its own path, and the root's
# wine, wineserver and wineboot first on PATH. Sets sv_wine_mode_used.
# Returns non-zero when the Wine cannot be readied.
sv_wine_use() {
  local name=$1 tools
  shift
  tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  sv_wine_mode_used=$(sv_wine_mode) || return
  [ "$sv_wine_mode_used" = wow64 ] || return 0
  if [ "$(id -u)" != 0 ]; then
    echo "$name: this kernel does not run 32-bit programs; the WoW64 Wine that" >&2
    echo "$name: stands in runs in a chroot, which needs root rights" >&2
    return 1
  fi
  export SV_WOW64_ROOT=${SV_WOW64_ROOT:-/opt/sv-wow64}
  bash "$tools/wow64-root.sh" ensure || return
  mkdir -p "$@"
  bash "$tools/wow64-root.sh" mount "$@" || return
  export PATH="$tools/wow64:$PATH"
}
