#!/usr/bin/env bash
# A Debian root whose Wine runs 32-bit Windows programs inside 64-bit Linux
# processes (Wine's WoW64 mode), for kernels that cannot run 32-bit Linux
# programs: Debian 12's Wine needs its 32-bit half for that. Debian unstable's
# Wine 10 is built with both PE halves and no 32-bit Unix side; the 32-bit
# Windows code runs in the kernel's 32-bit code segment, which stays usable
# when IA-32 emulation (32-bit syscalls and 32-bit ELF loading) is off.
# The root follows unstable because no release carries that build yet:
# Debian 13's wine 10.0~repack-6 ships an empty i386-windows folder in its
# amd64 libwine (the 32-bit PE half comes only with the i386 packages, which
# need a kernel that runs 32-bit programs); unstable builds both halves for
# amd64 since 10.0~repack-12. The check after the installation below stops
# at once should unstable ever lose them.
#
#   wow64-root.sh ensure        make the root (debootstrap + wine), once; add
#                               packages that an older root lacks
#   wow64-root.sh mount DIR...  bind /proc, /dev, /sys, /tmp and each DIR into it
#   wow64-root.sh unmount       undo the binds
#
# The root lives in SV_WOW64_ROOT (default /opt/sv-wow64). All need root
# rights: debootstrap, mount and chroot do. While the binds stand, removing
# the root by hand would remove /tmp and the work tree with it: unmount first.
set -euo pipefail

rootdir=${SV_WOW64_ROOT:-/opt/sv-wow64}
mirror=${SV_WOW64_MIRROR:-http://deb.debian.org/debian}

# What the root holds beside the base system: the Wine, and the locale
# sources that tools/prepare-codepage-prefix.sh compiles inside the root.
# imagemagick: the wizard tests take their screenshots with import, which
# they start from the Windows side, so inside the root.
packages=(wine64 wine locales imagemagick)

ensure() {
  # .sv-ready names the packages installed; a root made with fewer gets the
  # rest from the package lists it was made with, or is made again when the
  # mirror no longer has those versions.
  if [ -f "$rootdir/.sv-ready" ]; then
    [ "$(cat "$rootdir/.sv-ready")" = "${packages[*]}" ] && return 0
    echo "wow64-root: adding to $rootdir: ${packages[*]}"
    mount_dirs
    install_packages && return 0
    echo "wow64-root: cannot add them; making the root again"
  fi
  echo "wow64-root: making $rootdir (Debian unstable with its WoW64 Wine)"
  unmount_all
  # A bind of /tmp or of the work tree left inside would be emptied with it.
  if [ -n "$(mounts_inside)" ]; then
    echo "wow64-root: $rootdir still has mounts inside; not removing it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$rootdir"
  debootstrap --variant=minbase sid "$rootdir" "$mirror" >"$rootdir.log" 2>&1 ||
    { tail -20 "$rootdir.log" >&2; exit 1; }
  mount_dirs
  install_packages || { tail -20 "$rootdir.log" >&2; exit 1; }
}

# Installs the packages from the root's package lists (those debootstrap
# fetched) and checks the Wine; false when either fails.
install_packages() {
  chroot "$rootdir" /usr/bin/env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${packages[@]}" >>"$rootdir.log" 2>&1 ||
    return 1
  # The PE side must hold the 32-bit half, or this is no WoW64 build.
  if [ ! -f "$rootdir/usr/lib/x86_64-linux-gnu/wine/i386-windows/kernel32.dll" ]; then
    echo "wow64-root: this Wine has no 32-bit Windows half" >>"$rootdir.log"
    return 1
  fi
  echo "${packages[*]}" >"$rootdir/.sv-ready"
}

mounts_inside() {
  awk -v r="$rootdir" 'index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

unmount_all() {
  local target
  # Innermost first.
  while read -r target; do
    umount -l "$target" 2>/dev/null || true
  done < <(mounts_inside)
}

bind() {
  local dir=$1 target=$rootdir$1
  mkdir -p "$target"
  if ! mountpoint -q "$target"; then
    mount --rbind "$dir" "$target"
    # Unmounting inside the root must never reach the host's own mounts.
    mount --make-rslave "$target"
  fi
}

mount_dirs() {
  mkdir -p "$rootdir/proc"
  mountpoint -q "$rootdir/proc" || mount -t proc proc "$rootdir/proc"
  bind /dev
  bind /sys
  # /tmp holds the X server's socket, xvfb-run's authority file and Wine's
  # server sockets, which host and root must see alike.
  bind /tmp
  local dir
  for dir in "$@"; do
    dir=$(cd "$dir" && pwd -P)
    # Already seen inside through an earlier bind (a folder under /tmp, a
    # build folder inside the work tree)?
    [ "$(stat -c %d:%i "$dir")" = "$(stat -c %d:%i "$rootdir$dir" 2>/dev/null)" ] && continue
    bind "$dir"
  done
}

case ${1:-} in
  ensure) ensure ;;
  mount) shift; mount_dirs "$@" ;;
  unmount) unmount_all ;;
  *) echo "usage: $0 ensure | mount DIR... | unmount" >&2; exit 2 ;;
esac
