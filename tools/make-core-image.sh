#!/usr/bin/env bash
# Builds sample Linux core images ("zlincore.iso") from Debian's packages.
#
# Usage: make-core-image.sh OUTDIR [VARIANT...]     (default: every variant)
#
# Each variant lands in OUTDIR/VARIANT/: zlincore.iso and manifest.txt, the
# files the image holds as "PATH SIZE" lines (sorted, '/' between folders;
# the names a reader of the image's Joliet tree sees, or for "plain" its
# primary names without the ";1" version). Other variants' folders are left
# alone, so two runs with different variants can share OUTDIR.
#
# Full layout (variant "full"; made with xorriso -as mkisofs -J -R, El Torito
# bootable with isolinux.bin and the catalog stored as boot.cat):
#   kernel32, kernel64     vmlinuz of Debian's linux-image-*-686 (i386) and
#                          linux-image-*-amd64 packages
#   lzfsbase.bin           gzip-compressed cpio newc: bin/busybox (Debian's
#                          busybox-static:i386), bin/sh -> busybox, the
#                          folders dev, proc, sys, etc, zm, and the marker
#                          zm/lzfsbase.bin
#   lzfsbs64.bin           the same with busybox-static:amd64 and the marker
#                          zm/lzfsbs64.bin
#   lzfshell.bin, lzfshl64.bin   plain cpio newc with the marker zm/NAME
#   zm_scsi, zm_pata, zm_usb, zm_pcard, zm_video, zm_other, each .b32 and .b64:
#                          plain cpio newc holding zm/NAME (NAME = the
#                          archive's own file name, its text the same name)
#   isolinux.bin, isolinux.cfg, ldlinux.sys, ldlinux.c32, libcom32.c32,
#   libutil.c32, menu.c32, ifcpu64.c32                      (root: loader kind 2)
#   boot.6x/ the same eight names                           (loader kind 4)
#   efi/boot/bootx64.efi (syslinux.efi), ldlinux.e64, libutil.c32, menu.c32
#                          (efi64 modules; loader kind 8)
#   readme.txt, boot.cat
# ldlinux.sys (both copies) is cut from a `syslinux --install` on a scratch
# FAT12 image: the image's first 512 bytes, 512 zero bytes, then the installed
# LDLINUX.SYS without its two trailing ADV sectors; check-core-images.py
# checks it against the loader that syslinux_fixtures.py cuts out of the
# installer. The isolinux.cfg files are a comment line: the program writes
# its own configuration.
#
# Variants:
#   full        the layout above
#   noefi       without efi/
#   noefimenu   without efi/boot/menu.c32
#   kernelonly  the 686 kernel stored only as "kernel" (no kernel32/kernel64)
#   nokernel32  as small, but with a 64-bit kernel only (no kernel32, no kernel)
#   usbonly     the USB group only as zm_usb.bin (holding zm/zm_usb.bin), no
#               zm_usb.b32/.b64
#   plain       the full layout without Joliet and Rock Ridge (xorriso
#               --norock): 8.3 primary names only, in upper case (KERNEL32,
#               BOOT.6X/ISOLINUX.BIN, ...); without -boot-info-table, with
#               which xorriso 1.5.4 stores the primary names in lower case
#   small       the full layout below 1 MiB, no download: kernels of a few
#               KiB of numbered text lines, base images without busybox,
#               and the library modules (ldlinux.c32, libcom32.c32,
#               libutil.c32, menu.c32, ldlinux.e64) as short text files;
#               isolinux.bin, ldlinux.sys, ifcpu64.c32 and bootx64.efi are
#               the real ones
#   large       as small, but kernels of 3 MiB and 4 MiB: file data lies
#               beyond the image's first MiB
#   garbage     zlincore.iso is 1.5 MiB of pseudo-random bytes (same bytes
#               every run); its manifest is empty
#
# Downloads: full, noefi, noefimenu, kernelonly, usbonly and plain need the
# kernel and busybox packages, fetched with `apt-get download` into a cache
# folder ($SV_DEB_CACHE, default OUTDIR/../debs) once; a rerun finds them
# there. small, large and garbage download nothing. Needs (tools/install-deps.sh
# installs them): xorriso, cpio, gzip, dosfstools, mtools, syslinux, isolinux,
# syslinux-common, syslinux-efi, python3, and for the downloads apt and dpkg
# with the i386 architecture added.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
all_variants=(full noefi noefimenu kernelonly usbonly plain small large nokernel32 garbage)
downloading=" full noefi noefimenu kernelonly usbonly plain "

if [ $# -lt 1 ]; then
  sed -n '2,5p' "$0" >&2
  exit 2
fi
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=("${all_variants[@]}")
need_download=0
for v in "${variants[@]}"; do
  case " ${all_variants[*]} " in
    *" $v "*) ;;
    *) echo "make-core-image: unknown variant $v (one of: ${all_variants[*]})" >&2; exit 2 ;;
  esac
  case $downloading in *" $v "*) need_download=1 ;; esac
done
cache=${SV_DEB_CACHE:-$(dirname "$out")/debs}

die() { echo "make-core-image: $*" >&2; exit 1; }

bios=/usr/lib/syslinux/modules/bios
efi64=/usr/lib/syslinux/modules/efi64
isolinux_bin=/usr/lib/ISOLINUX/isolinux.bin
syslinux_efi=/usr/lib/SYSLINUX.EFI/efi64/syslinux.efi
for f in $isolinux_bin $syslinux_efi \
         $bios/{ldlinux,libcom32,libutil,menu,ifcpu64}.c32 \
         $efi64/{ldlinux.e64,libutil.c32,menu.c32}; do
  [ -f "$f" ] || die "$f is missing (tools/install-deps.sh installs it)"
done
for tool in xorriso cpio gzip mkfs.fat mcopy syslinux python3; do
  command -v $tool >/dev/null || die "$tool is missing (tools/install-deps.sh installs it)"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export MTOOLS_SKIP_CHECK=1
# Fixed file and volume times: a rerun with the same packages gives the same
# image bytes.
export SOURCE_DATE_EPOCH=1600000000

# --- Shared pieces -----------------------------------------------------------

# The loader item for FAT media, cut from a reference install.
cut_ldlinux() {
  local img=$scratch/reference.img
  mkfs.fat -C -F 12 -i 2a2a2a2a -n CORE "$img" 1440 >/dev/null
  syslinux --install "$img"
  mcopy -n -i "$img" ::LDLINUX.SYS "$scratch/installed.sys"
  local size
  size=$(stat -c %s "$scratch/installed.sys")
  [ "$size" -gt 1024 ] || die "installed LDLINUX.SYS has only $size bytes"
  {
    head -c 512 "$img"
    head -c 512 /dev/zero
    head -c $((size - 1024)) "$scratch/installed.sys"
  } >"$scratch/ldlinux.sys"
  python3 "$here/check-core-images.py" ldlinux "$scratch/ldlinux.sys"
}

# Package lists that no longer name the current version (or are missing) are
# refreshed, at most once for each package looked up.
refreshed=0
refresh_lists() {
  [ $refreshed = 0 ] || return 1
  refreshed=1
  echo "make-core-image: refreshing the package lists" >&2
  apt-get -q update >/dev/null
}

# apt_download PKG:ARCH: downloads PKG:ARCH's .deb into the cache.
apt_download() {
  (cd "$cache" && apt-get -q -o APT::Sandbox::User=root download "$1") ||
    { refresh_lists && (cd "$cache" && apt-get -q -o APT::Sandbox::User=root download "$1"); }
}

# dependency_of PKG:ARCH PATTERN: the first dependency of PKG:ARCH that
# matches PATTERN, as NAME:ARCH.
dependency_of() {
  local found
  for _ in 1 2; do
    found=$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Depends: //p' |
              tr ',|' '\n\n' | grep -o -m 1 -E "$2") && { echo "$found:${1#*:}"; return 0; }
    refresh_lists || break
  done
  die "no dependency of $1 matches $2"
}

# cached_deb GLOB PKG:ARCH [DEPENDENCY-PATTERN]: the newest cached .deb that
# matches GLOB; when none is there, PKG:ARCH is downloaded, or with a pattern
# PKG:ARCH's dependency that matches it (the versioned kernel package of a
# kernel metapackage).
cached_deb() {
  local glob=$1 pkg=$2 pattern=${3:-} found want
  found=$(cd "$cache" && ls -1 $glob 2>/dev/null | sort -V | tail -n 1) || true
  if [ -z "$found" ]; then
    want=$pkg
    [ -z "$pattern" ] || want=$(dependency_of "$pkg" "$pattern")
    echo "make-core-image: downloading $want into $cache" >&2
    apt_download "$want" >&2 || die "apt-get download $want failed"
    found=$(cd "$cache" && ls -1 $glob 2>/dev/null | sort -V | tail -n 1) || true
    [ -n "$found" ] || die "apt-get download $want left no $glob in $cache"
  fi
  echo "$cache/$found"
}

# extract_member DEB PATTERN OUT: the one member of DEB's data that matches
# PATTERN (a tar wildcard), nothing else.
extract_member() {
  dpkg-deb --fsys-tarfile "$1" | tar -x -O --wildcards "$2" >"$3.tmp" ||
    die "$1 holds no $2"
  [ -s "$3.tmp" ] || die "$1 holds no $2"
  mv "$3.tmp" "$3"
}

fetch_packages() {
  mkdir -p "$cache"
  local deb
  deb=$(cached_deb 'linux-image-[0-9]*-686_*_i386.deb' linux-image-686:i386 \
          'linux-image-[0-9][^ ]*-686')
  extract_member "$deb" './boot/vmlinuz-*' "$scratch/vmlinuz-686"
  deb=$(cached_deb 'linux-image-[0-9]*-amd64_*_amd64.deb' linux-image-amd64:amd64 \
          'linux-image-[0-9][^ ]*-amd64')
  extract_member "$deb" './boot/vmlinuz-*' "$scratch/vmlinuz-amd64"
  deb=$(cached_deb 'busybox-static_*_i386.deb' busybox-static:i386)
  extract_member "$deb" ./bin/busybox "$scratch/busybox-i386"
  deb=$(cached_deb 'busybox-static_*_amd64.deb' busybox-static:amd64)
  extract_member "$deb" ./bin/busybox "$scratch/busybox-amd64"
}

# --- Pieces of one image ---------------------------------------------------

# make_cpio DIR OUT gzip|plain: DIR's entries as a cpio newc archive, names
# without "./", owner root, fixed times.
make_cpio() {
  find "$1" -exec touch -h -d @$SOURCE_DATE_EPOCH {} +
  (cd "$1" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort |
     cpio -o -H newc -R 0:0 --reproducible --quiet) >"$2.cpio"
  if [ "$3" = gzip ]; then
    gzip -9 -n -c "$2.cpio" >"$2"
    rm "$2.cpio"
  else
    mv "$2.cpio" "$2"
  fi
}

# marker_archive TREE NAME: TREE/NAME, a plain cpio holding zm/NAME.
marker_archive() {
  local d=$scratch/marker
  rm -rf "$d"
  mkdir -p "$d/zm"
  echo "$2" >"$d/zm/$2"
  make_cpio "$d" "$1/$2" plain
}

# base_image TREE NAME BUSYBOX: the base image NAME; BUSYBOX empty for one
# without the shell.
base_image() {
  local d=$scratch/base
  rm -rf "$d"
  mkdir -p "$d"/{bin,dev,proc,sys,etc,zm}
  echo "$2" >"$d/zm/$2"
  if [ -n "$3" ]; then
    install -m 755 "$3" "$d/bin/busybox"
    ln -s busybox "$d/bin/sh"
  fi
  make_cpio "$d" "$1/$2" gzip
}

# dummy OUT SIZE: SIZE bytes of numbered lines naming OUT, so that a read at a
# wrong offset shows.
dummy() {
  local name=${1##*/}
  seq -f "$name %09.0f" 1 $(($2 / (${#name} + 11) + 1)) >"$1"
  truncate -s "$2" "$1"
}

# loader_set DIR KIND real|lite: the BIOS loader set (isolinux and the FAT
# loader with their modules) into DIR; lite replaces the big library modules
# by short text files.
loader_set() {
  local dir=$1 mode=$2 m
  mkdir -p "$dir"
  cp "$isolinux_bin" "$dir/isolinux.bin"
  cp "$scratch/ldlinux.sys" "$dir/ldlinux.sys"
  cp "$bios/ifcpu64.c32" "$dir/"
  echo "# Sample core image: the media creator writes its own configuration." \
    >"$dir/isolinux.cfg"
  for m in ldlinux libcom32 libutil menu; do
    if [ "$mode" = real ]; then
      cp "$bios/$m.c32" "$dir/"
    else
      dummy "$dir/$m.c32" 1500
    fi
  done
}

# efi_set DIR real|lite menu|nomenu
efi_set() {
  local dir=$1/efi/boot
  mkdir -p "$dir"
  cp "$syslinux_efi" "$dir/bootx64.efi"
  if [ "$2" = real ]; then
    cp "$efi64/ldlinux.e64" "$efi64/libutil.c32" "$dir/"
    [ "$3" = nomenu ] || cp "$efi64/menu.c32" "$dir/"
  else
    dummy "$dir/ldlinux.e64" 1700
    dummy "$dir/libutil.c32" 1300
    [ "$3" = nomenu ] || dummy "$dir/menu.c32" 1400
  fi
}

# build_tree TREE VARIANT
build_tree() {
  local t=$1 v=$2 lite=real busybox32=$scratch/busybox-i386 busybox64=$scratch/busybox-amd64
  mkdir -p "$t"
  case $v in
    small|large|nokernel32) lite=lite busybox32= busybox64= ;;
  esac

  case $v in
    kernelonly) cp "$scratch/vmlinuz-686" "$t/kernel" ;;
    small) dummy "$t/kernel32" 6000; dummy "$t/kernel64" 7000 ;;
    nokernel32) dummy "$t/kernel64" 7000 ;;
    large) dummy "$t/kernel32" $((3 << 20)); dummy "$t/kernel64" $((4 << 20)) ;;
    *) cp "$scratch/vmlinuz-686" "$t/kernel32"; cp "$scratch/vmlinuz-amd64" "$t/kernel64" ;;
  esac

  base_image "$t" lzfsbase.bin "$busybox32"
  base_image "$t" lzfsbs64.bin "$busybox64"
  marker_archive "$t" lzfshell.bin
  marker_archive "$t" lzfshl64.bin
  local group side
  for group in scsi pata usb pcard video other; do
    if [ "$v" = usbonly ] && [ $group = usb ]; then
      marker_archive "$t" zm_usb.bin
      continue
    fi
    for side in b32 b64; do
      marker_archive "$t" zm_$group.$side
    done
  done

  loader_set "$t" $lite
  loader_set "$t/boot.6x" $lite
  case $v in
    noefi) ;;
    noefimenu) efi_set "$t" $lite nomenu ;;
    *) efi_set "$t" $lite menu ;;
  esac

  cat >"$t/readme.txt" <<EOF
Sample Linux core image ("$v") for builds and tests of svmediacreator,
made by tools/make-core-image.sh from Debian's packages.
EOF
}

# build_iso TREE ISO VARIANT
build_iso() {
  local names=(-J -R) info=(-boot-info-table)
  if [ "$3" = plain ]; then
    names=(--norock)
    info=()
  fi
  find "$1" -exec touch -h -d @$SOURCE_DATE_EPOCH {} +
  xorriso -as mkisofs -quiet "${names[@]}" -V ZLINCORE -o "$2" \
    -b isolinux.bin -no-emul-boot -boot-load-size 4 "${info[@]}" -c boot.cat "$1" \
    2>"$scratch/xorriso.log" || { cat "$scratch/xorriso.log" >&2; die "xorriso failed for $3"; }
}

# write_manifest TREE OUT VARIANT: the files of TREE and the catalog that
# xorriso adds, as the image names them.
write_manifest() {
  {
    (cd "$1" && find . -type f -printf '%P %s\n')
    echo "boot.cat 2048"
  } | if [ "$3" = plain ]; then tr '[:lower:]' '[:upper:]'; else cat; fi |
    LC_ALL=C sort >"$2"
}

build_variant() {
  local v=$1 dest=$out/$1 work=$scratch/$1
  rm -rf "$work" "$dest.tmp"
  mkdir -p "$work" "$dest.tmp"
  if [ "$v" = garbage ]; then
    python3 -c 'import random, sys
random.seed(20200927)
sys.stdout.buffer.write(random.randbytes(3 << 19))' >"$dest.tmp/zlincore.iso"
    : >"$dest.tmp/manifest.txt"
  else
    build_tree "$work/tree" "$v"
    build_iso "$work/tree" "$dest.tmp/zlincore.iso" "$v"
    write_manifest "$work/tree" "$dest.tmp/manifest.txt" "$v"
  fi
  rm -rf "$dest" "$work"
  mv "$dest.tmp" "$dest"
  echo "make-core-image: $dest/zlincore.iso ($(stat -c %s "$dest/zlincore.iso") bytes)"
}

cut_ldlinux
[ $need_download = 0 ] || fetch_packages
for v in "${variants[@]}"; do
  build_variant "$v"
done
