#!/usr/bin/env bash
# Runs a Windows test program that writes onto drive V:, where V: is a FAT32
# volume of a fresh disk image mounted through tools/fat-fuse.py.
#
# Usage: usb-disk.sh LAYOUT DIR PROGRAM CORE_FOLDER [ARGS...]
#   LAYOUT          how the 64 MiB disk.img is laid out:
#     partitioned   an MBR by sfdisk without boot code, one FAT32 partition
#                   at 1 MiB, not active
#     other-active  an MBR with SYSLINUX's MBR boot code, a FAT16 partition
#                   at 1 MiB that is active, and the FAT32 partition after it
#     superfloppy   one FAT32 volume from sector 0, no partition table
#   DIR/disk.img    the disk
#   DIR/before/     what the host checks compare with afterwards: the layout,
#                   sector 0, the FAT32 volume's boot sector and place, the
#                   partition table as sfdisk -J lists it, the hash of the
#                   bytes outside the volume
# PROGRAM then runs beside CORE_FOLDER's core image (run-beside-core.sh) in
# $WINEPREFIX with V: linked to the mount and SV_USB_DISK naming DIR (as
# Z:DIR); the mount is gone when this ends. In WoW64 mode the mount is bound
# into the root as well: a mount made after the root's binds of the build
# folder is not seen inside it otherwise.
# Exit: the program's, or 77 (skipped) on a host without FUSE.
set -euo pipefail
tools=$(cd "$(dirname "$0")" && pwd)
layout=$1 dir=$2 program=$3 core=$4
shift 4
source "$tools/wine-mode.sh"

size=$((64 * 1024 * 1024))
# LAYOUT: sfdisk's input (empty: no partition table), which of its
# partitions is the FAT32 volume, the MBR boot code put in front.
case $layout in
  partitioned)
    table='start=2048, type=c'
    ours=1 mbrcode='' ;;
  other-active)
    table=$'start=2048, size=32768, type=6, bootable\nstart=34816, type=c'
    ours=2 mbrcode=/usr/lib/syslinux/mbr/mbr.bin ;;
  superfloppy)
    table='' ours=0 mbrcode='' ;;
  *)
    echo "usb-disk: no layout '$layout' (partitioned, other-active, superfloppy)" >&2
    exit 2 ;;
esac

# The host steps judge only a disk this run wrote.
rm -f "$dir/written"
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "usb-disk: skipped: this host has no FUSE (/dev/fuse, fusermount3)"
  exit 77
fi
if [ -n "$mbrcode" ] && [ ! -f "$mbrcode" ]; then
  echo "usb-disk: $mbrcode is missing (Debian's syslinux-common)" >&2
  exit 1
fi

image=$dir/disk.img
mnt=$dir/mnt
fusermount3 -u "$mnt" 2>/dev/null || true
rm -rf "$dir"
mkdir -p "$dir/before" "$mnt"
truncate -s $size "$image"

# One partition of the table as "start size".
partition() {
  sfdisk -J "$image" | python3 -c '
import json, sys
p = json.load(sys.stdin)["partitiontable"]["partitions"][int(sys.argv[1]) - 1]
print(p["start"], p["size"])' "$1"
}

# mkfs.fat FAT_ARGS... onto sectors [START, START + COUNT) of the image.
format_part() {
  local start=$1 count=$2
  shift 2
  rm -f "$dir/part.img"
  truncate -s $((count * 512)) "$dir/part.img"
  mkfs.fat "$@" -h "$start" "$dir/part.img" >/dev/null
  dd if="$dir/part.img" of="$image" bs=512 seek="$start" conv=notrunc status=none
  rm -f "$dir/part.img"
}

if [ -n "$table" ]; then
  printf 'label: dos\n%s\n' "$table" | sfdisk -q "$image"
  entries=$(sfdisk -J "$image" | python3 -c \
    'import json, sys; print(len(json.load(sys.stdin)["partitiontable"]["partitions"]))')
  # The other partitions hold file systems of their own, which the write
  # must leave alone (the hash of the bytes outside the volume shows it).
  for ((n = 1; n <= entries; n++)); do
    [ $n = "$ours" ] && continue
    read -r other_start other_count < <(partition $n)
    format_part "$other_start" "$other_count" -F 16 -n OTHER$n
  done
  read -r start sectors < <(partition "$ours")
  format_part "$start" "$sectors" -F 32 -s 1 -n SVUSB
  sfdisk -J "$image" > "$dir/before/table.json"
else
  start=0 sectors=$((size / 512))
  mkfs.fat -F 32 -s 1 -n SVUSB --mbr=n "$image" >/dev/null
fi
[ -z "$mbrcode" ] || dd if="$mbrcode" of="$image" bs=440 count=1 conv=notrunc status=none
echo "$layout" > "$dir/before/layout"
dd if="$image" of="$dir/before/sector0" bs=512 count=1 status=none
dd if="$image" of="$dir/before/bootsector" bs=512 skip="$start" count=1 status=none
echo "$start $sectors" > "$dir/before/partition"
python3 - "$image" "$start" "$sectors" > "$dir/before/outside.sha256" <<'EOF'
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
start, count = int(sys.argv[2]) * 512, int(sys.argv[3]) * 512
print(hashlib.sha256(data[512:start] + data[start + count:]).hexdigest())
EOF

link=$WINEPREFIX/dosdevices/v:
fuse='' root_mnt=''
# Undoes what stands, innermost first; the adapter ends with its mount.
cleanup() {
  local rc=0
  rm -f "$link"
  if [ -n "$root_mnt" ]; then
    umount "$root_mnt" || { sleep 1; umount "$root_mnt"; } || rc=1
  fi
  if [ -n "$fuse" ]; then
    if mountpoint -q "$mnt"; then
      fusermount3 -u "$mnt" || { sleep 1; fusermount3 -u "$mnt"; } || rc=1
    fi
    wait "$fuse" || { echo "usb-disk: the FUSE adapter failed" >&2; rc=1; }
    [ -s "$dir/fuse.log" ] && cat "$dir/fuse.log" >&2
  fi
  return $rc
}
trap 'cleanup || true' EXIT

# Inside the WoW64 root the build folder is a bind of its own: the mount
# point there is the same folder, and the FUSE mount is bound onto it.
if [ "$(sv_wine_mode)" = wow64 ]; then
  root_mnt=${SV_WOW64_ROOT:-/opt/sv-wow64}$(cd "$mnt" && pwd -P)
  if [ "$(stat -c %d:%i "$mnt")" != "$(stat -c %d:%i "$root_mnt" 2>/dev/null)" ]; then
    echo "usb-disk: $mnt is not bound into the WoW64 root at $root_mnt" >&2
    root_mnt=
    exit 1
  fi
fi

/usr/bin/python3 "$tools/fat-fuse.py" "$image" $((start * 512)) "$mnt" 2>"$dir/fuse.log" &
fuse=$!
for _ in $(seq 50); do
  mountpoint -q "$mnt" && break
  sleep 0.1
done
if ! mountpoint -q "$mnt"; then
  root_mnt=
  kill "$fuse" 2>/dev/null || true
  echo "usb-disk: the FUSE mount did not appear" >&2
  exit 1
fi
if [ -n "$root_mnt" ]; then
  if ! mount --bind "$mnt" "$root_mnt"; then
    root_mnt=
    exit 1
  fi
fi
rm -f "$link"
ln -s "$mnt" "$link"
rc=0
SV_USB_DISK="Z:$dir" sh "$tools/run-beside-core.sh" "$program" "$core" "$@" || rc=$?
trap - EXIT
cleanup || rc=1
if [ $rc = 0 ]; then touch "$dir/written"; fi
exit $rc
