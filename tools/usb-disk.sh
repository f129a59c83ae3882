#!/usr/bin/env bash
# Runs a Windows test program that writes onto drive V:, where V: is the FAT32
# partition of a fresh disk image mounted through tools/fat-fuse.py.
#
# Usage: usb-disk.sh DIR PROGRAM CORE_FOLDER [ARGS...]
#   DIR/disk.img    64 MiB, an MBR by sfdisk with one FAT32 partition at
#                   1 MiB (not active) by mkfs.fat
#   DIR/before/     what the host checks compare with afterwards: sector 0,
#                   the partition's boot sector, the hashes of the bytes
#                   outside the partition
# PROGRAM then runs beside CORE_FOLDER's core image (run-beside-core.sh) in
# $WINEPREFIX with V: linked to the mount; the mount is gone when this ends.
# Exit: the program's, or 77 (skipped) in WoW64 mode, where a FUSE mount made
# after the root's binds would not be seen inside the root.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
dir=$1 program=$2 core=$3
shift 3
source "$tools/wine-mode.sh"
# The host steps judge only a disk this run wrote.
rm -f "$dir/written"
if [ "$(sv_wine_mode)" = wow64 ]; then
  echo "usb-disk: skipped in WoW64 mode (the FUSE mount is not inside the root)"
  exit 77
fi
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "usb-disk: skipped: this host has no FUSE (/dev/fuse, fusermount3)"
  exit 77
fi

start=2048
image=$dir/disk.img
mnt=$dir/mnt
fusermount3 -u "$mnt" 2>/dev/null || true
rm -rf "$dir"
mkdir -p "$dir/before" "$mnt"
truncate -s 64M "$image"
printf 'label: dos\nstart=%d, type=c\n' $start | sfdisk -q "$image"
sectors=$(sfdisk -J "$image" | python3 -c 'import json,sys; print(json.load(sys.stdin)["partitiontable"]["partitions"][0]["size"])')
truncate -s $((sectors * 512)) "$dir/part.img"
mkfs.fat -F 32 -s 1 -n SVUSB -h $start "$dir/part.img" >/dev/null
dd if="$dir/part.img" of="$image" bs=512 seek=$start conv=notrunc status=none
rm -f "$dir/part.img"
dd if="$image" of="$dir/before/sector0" bs=512 count=1 status=none
dd if="$image" of="$dir/before/bootsector" bs=512 skip=$start count=1 status=none
echo "$start $sectors" > "$dir/before/partition"
python3 - "$image" $start $sectors > "$dir/before/outside.sha256" <<'EOF'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
start, count = int(sys.argv[2]) * 512, int(sys.argv[3]) * 512
print(hashlib.sha256(data[512:start] + data[start + count:]).hexdigest())
EOF

/usr/bin/python3 "$tools/fat-fuse.py" "$image" $((start * 512)) "$mnt" 2>"$dir/fuse.log" &
fuse=$!
for _ in $(seq 50); do
  mountpoint -q "$mnt" && break
  sleep 0.1
done
mountpoint -q "$mnt" || { echo "usb-disk: the FUSE mount did not appear" >&2; cat "$dir/fuse.log" >&2; exit 1; }
link=$WINEPREFIX/dosdevices/v:
rm -f "$link"
ln -s "$mnt" "$link"
rc=0
sh "$tools/run-beside-core.sh" "$program" "$core" "$@" || rc=$?
rm -f "$link"
fusermount3 -u "$mnt" || { sleep 1; fusermount3 -u "$mnt"; }
wait $fuse || { echo "usb-disk: the FUSE adapter failed" >&2; cat "$dir/fuse.log" >&2; rc=1; }
[ -s "$dir/fuse.log" ] && cat "$dir/fuse.log" >&2
if [ $rc = 0 ]; then touch "$dir/written"; fi
exit $rc
