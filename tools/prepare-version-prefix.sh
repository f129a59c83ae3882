#!/usr/bin/env bash
# Prepares a private Wine prefix that pretends to be another Windows release,
# for the tests that read the OS description: DIR SCENARIO, with SCENARIO one
# of win7, win10, win11 (Windows 10 with a Windows 11 build number) and winpe
# (the registry signs of Windows PE). Leaves the prefix's server running with
# its services started, away from the test's output; a cleanup step stops it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
scenario=$2
# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$dir"

if [ ! -f "$WINEPREFIX/.sv-scenario-$scenario" ]; then
  current='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
  case "$scenario" in
    win7) wine winecfg /v win7 ;;
    win10) wine winecfg /v win10 ;;
    win11)
      wine winecfg /v win10
      sv_reg add "$current" /v CurrentBuildNumber /t REG_SZ /d 22000 /f
      sv_reg add "$current" /v CurrentBuild /t REG_SZ /d 22000 /f
      ;;
    winpe)
      wine winecfg /v win7
      sv_reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Setup' /v BootDir /f
      sv_reg add 'HKLM\System\CurrentControlSet\Control\MiniNT' /f
      ;;
    *)
      echo "unknown scenario $scenario" >&2
      exit 2
      ;;
  esac </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.sv-scenario-$scenario"
fi

sv_wine_start
