#!/usr/bin/env bash
# Prepares a private Wine prefix with test drives: DIR SOURCE FOLDERS. J: is
# a folder drive, K: a floppy drive and L: a CD drive, each linked to a
# folder below FOLDERS (never to a block device). Wine's mount manager reads
# the drive types of HKLM\Software\Wine\Drives when it starts, so the server
# is stopped after they are written and started again. Leaves the prefix's
# server running with its services; a cleanup step stops it.
set -euo pipefail

dir=$1
source_dir=$2
folders=$3
# shellcheck source=tools/wine-env.sh
source "$source_dir/tools/wine-env.sh"
sv_wine_prefix "$dir"

for letter in j k l; do
  mkdir -p "$folders/$letter"
  ln -sfn "$folders/$letter" "$WINEPREFIX/dosdevices/$letter:"
done
{
  sv_reg add 'HKLM\Software\Wine\Drives' /v k: /t REG_SZ /d floppy /f
  sv_reg add 'HKLM\Software\Wine\Drives' /v l: /t REG_SZ /d cdrom /f
} </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
sv_wine_start
