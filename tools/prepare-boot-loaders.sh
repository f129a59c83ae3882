#!/usr/bin/env bash
# Prepares the boot-loader test inputs from Debian's isolinux, syslinux,
# syslinux-common and syslinux-efi packages. Safe to run again: it rebuilds
# OUTDIR from scratch and gives the same layout each time.
#
# Usage: prepare-boot-loaders.sh OUTDIR
#
# OUTDIR/isolinux/   isolinux.bin, ldlinux.c32, menu.c32, libutil.c32,
#                    libcom32.c32, ifcpu64.c32 (BIOS modules)
# OUTDIR/syslinux/   the BIOS set for FAT media: ldlinux.c32 and the same
#                    modules, mbr.bin
# OUTDIR/efi64/      bootx64.efi (syslinux.efi), ldlinux.e64, menu.c32,
#                    libutil.c32, libcom32.c32 (efi64 modules)
# OUTDIR/loader/     cut out of /usr/bin/syslinux: ldlinux.sys (the unpatched
#                    loader image), bootsect.bin (its 512-byte boot sector),
#                    ldlinux.c32 (the module the installer writes beside it),
#                    loader.json (where each piece was found)
# OUTDIR/reference/  FAT images on which `syslinux --install` ran:
#                    fat12.img (1.44 MB floppy), fat16.img (fragmented: its
#                    free space is every other cluster, so LDLINUX.SYS has
#                    dozens of extents), fat32.img (installed with
#                    --directory /boot/syslinux); per image NAME.json: where
#                    LDLINUX.SYS landed (cluster chain, sector list and the
#                    byte ranges on the image in file order), and
#                    NAME.ldlinux.sys, the installed file as mtools reads it
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
out=$1
export MTOOLS_SKIP_CHECK=1

bios=/usr/lib/syslinux/modules/bios
efi64=/usr/lib/syslinux/modules/efi64
for f in /usr/lib/ISOLINUX/isolinux.bin /usr/lib/SYSLINUX.EFI/efi64/syslinux.efi \
         /usr/lib/syslinux/mbr/mbr.bin /usr/bin/syslinux \
         $bios/{ldlinux,menu,libutil,libcom32,ifcpu64}.c32 \
         $efi64/{ldlinux.e64,menu.c32,libutil.c32,libcom32.c32}; do
  if [ ! -f "$f" ]; then
    echo "prepare-boot-loaders: $f is missing (tools/install-deps.sh installs it)" >&2
    exit 1
  fi
done

rm -rf "$out.tmp"
mkdir -p "$out.tmp"/{isolinux,syslinux,efi64,loader,reference}
t=$out.tmp

cp /usr/lib/ISOLINUX/isolinux.bin $bios/{ldlinux,menu,libutil,libcom32,ifcpu64}.c32 "$t/isolinux/"
cp $bios/{ldlinux,menu,libutil,libcom32,ifcpu64}.c32 /usr/lib/syslinux/mbr/mbr.bin "$t/syslinux/"
cp /usr/lib/SYSLINUX.EFI/efi64/syslinux.efi "$t/efi64/bootx64.efi"
cp $efi64/{ldlinux.e64,menu.c32,libutil.c32,libcom32.c32} "$t/efi64/"

python3 "$here/syslinux_fixtures.py" cut /usr/bin/syslinux "$t/loader"

# Fixed volume serials and times keep the images the same from run to run.
export SOURCE_DATE_EPOCH=1700000000
ref=$t/reference
mkfs.fat -C -F 12 -i 12121212 -n REF12 "$ref/fat12.img" 1440 >/dev/null
mkfs.fat -C -F 16 -s 2 -i 16161616 -n REF16 "$ref/fat16.img" 16384 >/dev/null
mkfs.fat -C -F 32 -s 1 -i 32323232 -n REF32 "$ref/fat32.img" 40960 >/dev/null

# Fill the start of the FAT16 data area with one-cluster files and delete
# every other one: the loader then lands in many one-cluster pieces.
frag=$t/frag
mkdir -p "$frag"
head -c 1024 /dev/zero >"$frag/piece"
for i in $(seq -w 1 80); do
  mcopy -i "$ref/fat16.img" "$frag/piece" "::F$i.DAT"
done
for i in $(seq -w 1 2 79); do
  mdel -i "$ref/fat16.img" "::F$i.DAT"
done
rm -rf "$frag"

syslinux --install "$ref/fat12.img"
syslinux --install "$ref/fat16.img"
mmd -i "$ref/fat32.img" ::/boot ::/boot/syslinux
syslinux --install --directory /boot/syslinux "$ref/fat32.img"

for n in fat12 fat16 fat32; do
  path=LDLINUX.SYS
  [ $n = fat32 ] && path=BOOT/SYSLINUX/LDLINUX.SYS
  python3 "$here/syslinux_fixtures.py" places "$ref/$n.img" "$path" "$ref/$n.json"
  mcopy -n -i "$ref/$n.img" "::$path" "$ref/$n.ldlinux.sys"
done

rm -rf "$out"
mv "$t" "$out"
