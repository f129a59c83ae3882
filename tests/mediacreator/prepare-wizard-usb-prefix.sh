#!/usr/bin/env bash
# Prepares the Wine prefix of the wizard's removable-disk case: DIR SOURCE
# FOLDER. R: is a floppy drive of Wine's (a removable drive to programs)
# whose folder is FOLDER/r; FOLDER/r.img, a 1.44 MB FAT image from mkfs.fat
# made afresh each time, is what the case's build of the program reads as
# its device. The mount manager reads the drive types when it starts, so
# the server is restarted after they are written. Leaves the prefix's server running; a cleanup step stops it.
set -euo pipefail

dir=$1
source_dir=$2
folder=$3
# shellcheck source=tools/wine-env.sh
source "$source_dir/tools/wine-env.sh"
sv_wine_prefix "$dir"

mkdir -p "$folder/r"
rm -f "$folder/r.img"
mkfs.fat -C -n WIZARDUSB "$folder/r.img" 1440 >/dev/null
ln -sfn "$folder/r" "$WINEPREFIX/dosdevices/r:"
rm -f "$WINEPREFIX/dosdevices/r::"
sv_reg add 'HKLM\Software\Wine\Drives' /v r: /t REG_SZ /d floppy /f </dev/null >/dev/null 2>&1
wineserver -k >/dev/null 2>&1 || true
wineserver -w
sv_wine_start
