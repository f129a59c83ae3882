#!/usr/bin/env bash
# Builds the sample recovery payloads that builds here carry as the program's
# payload resources: OUTDIR/zfstui (32-bit) and OUTDIR/zfstui64 (64-bit), each
# an LZMA-compressed (xz --format=lzma) cpio newc archive.
#
# Usage: make-payload.sh OUTDIR
#
# zfstui holds /init, a busybox shell script: the busybox binary and /bin/sh
# come from the base images (lzfsbase.bin, lzfsbs64.bin) that the loader
# unpacks before the payload. /init mounts devtmpfs and proc, reports on
# /dev/ttyS0 (the media's kernel command line has no console=) and powers off.
# Every report line starts with "SVPAYLOAD ":
#   SVPAYLOAD start
#   SVPAYLOAD cmdline: <the kernel command line>
#   SVPAYLOAD machine: <uname -m>
#   SVPAYLOAD payload: zfstui | zfstui64   (zfstui64 when /etc/payload64 exists)
#   SVPAYLOAD zm: <the names under /zm, one blank between them>
#   SVPAYLOAD cfg: <each line of /etc/solvira.cfg>   (or "SVPAYLOAD cfg-missing")
#   SVPAYLOAD end
# zfstui64 holds the same /init and the marker /etc/payload64; the 64-bit boot
# loads it after zfstui.
#
# Runs at build time: it needs cpio and xz and downloads nothing. The output
# depends only on this script (fixed times, device-independent archives).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
for tool in cpio xz; do
  if ! command -v $tool >/dev/null; then
    echo "make-payload: $tool is missing (tools/install-deps.sh installs it)" >&2
    exit 1
  fi
done

mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Quoted here-document: the script text goes in as written.
write_init() {
  cat >"$1/init" <<'EOF'
#!/bin/sh
# Sample recovery payload: reports what the boot handed over, then powers off.
bb=/bin/busybox
$bb mkdir -p /dev /proc /sys
$bb mount -t devtmpfs devtmpfs /dev
$bb mount -t proc proc /proc
# The serial port is the only output a test sees.
exec >/dev/ttyS0 2>&1
echo "SVPAYLOAD start"
IFS= read -r cmdline </proc/cmdline
echo "SVPAYLOAD cmdline: $cmdline"
echo "SVPAYLOAD machine: $($bb uname -m)"
if [ -e /etc/payload64 ]; then
  echo "SVPAYLOAD payload: zfstui64"
else
  echo "SVPAYLOAD payload: zfstui"
fi
names=
for f in /zm/*; do
  [ -e "$f" ] && names="$names ${f##*/}"
done
echo "SVPAYLOAD zm:$names"
if [ -f /etc/solvira.cfg ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    echo "SVPAYLOAD cfg: $line"
  done </etc/solvira.cfg
else
  echo "SVPAYLOAD cfg-missing"
fi
echo "SVPAYLOAD end"
$bb sync
$bb poweroff -f
EOF
  chmod 755 "$1/init"
}

# pack DIR OUT: DIR's entries as a cpio newc archive, LZMA-compressed. The
# archive names its entries without a leading "./" (as the kernel expects)
# and with owner root.
pack() {
  find "$1" -exec touch -h -d @0 {} +
  (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort |
     cpio -o -H newc -R 0:0 --reproducible --quiet) |
    xz --format=lzma -6 -c >"$2.tmp"
  mv "$2.tmp" "$2"
}

mkdir -p "$scratch/32" "$scratch/64/etc"
write_init "$scratch/32"
write_init "$scratch/64"
echo "64-bit payload" >"$scratch/64/etc/payload64"
pack "$scratch/32" "$out/zfstui"
pack "$scratch/64" "$out/zfstui64"
