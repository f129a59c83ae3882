#!/usr/bin/env bash
# Readies this machine's Wine (tools/wine-mode.sh) for test programs that read
# and write FOLDER...: in wow64 mode the root of tools/wow64-root.sh, made once,
# with each FOLDER bound into it (this needs root rights). The CTest step
# wine_ready runs it before every step that runs Wine, with SV_WINE_MODE set
# to the mode the build was configured for.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tools/wine-mode.sh
source "$root/tools/wine-mode.sh"
sv_wine_use prepare-wine "$@"
if ! command -v wine >/dev/null; then
  echo "prepare-wine: no wine on PATH (tools/install-deps.sh installs it)" >&2
  exit 1
fi
echo "prepare-wine: $(wine --version </dev/null 2>/dev/null) in $sv_wine_mode_used mode"
