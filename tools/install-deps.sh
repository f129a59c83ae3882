#!/usr/bin/env bash
# Installs the cross toolchain, Wine and the checking tools on a Debian 12 machine.
# Safe to run again: it does nothing when every package is already there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/wine-mode.sh
source "$here/wine-mode.sh"
mode=$(sv_wine_mode)

packages=(
  cmake make ninja-build g++ python3
  g++-mingw-w64-i686-posix mingw-w64-i686-dev libz-mingw-w64-dev
  googletest
  xvfb xauth xdotool imagemagick
  libicu-dev unicode-data pkgconf tzdata locales
  xorriso genisoimage p7zip-full dosfstools exfatprogs mtools python3-fusepy fuse3 cpio libarchive-tools gzip xz-utils
  syslinux isolinux syslinux-common syslinux-efi qemu-system-x86 ovmf fdisk
  openssl python3-cryptography
  ntfs-3g e2fsprogs xfsprogs makefs hfsutils
)
# Debian 12's Wine where the kernel runs 32-bit programs, else the tools that
# make a root with a WoW64 Wine (tools/wow64-root.sh).
if [ "$mode" = native ]; then
  packages+=(wine wine32:i386)
else
  packages+=(debootstrap)
fi
# The sample core images also take Debian's kernels (linux-image-686:i386,
# linux-image-amd64) and busybox-static (i386 and amd64) as packages that
# tools/make-core-image.sh fetches with apt-get download, never installs.

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing=("${packages[@]}")
else
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$mode" = wow64 ]; then
  bash "$here/wow64-root.sh" ensure
fi
