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
  if bash "$(dirname "${BASH_SOURCE[0]}")/runs-32bit.sh"; then echo native; else echo wow64; fi
}
