#!/usr/bin/env bash
# Makes 32-bit Linux programs (Wine's 32-bit side) runnable. Some kernels are
# built or booted without IA-32 emulation: exec of a 32-bit program then
# fails with "Exec format error", and Wine cannot start at all. On such a
# machine the i386 binaries are handed to qemu's user-mode emulator through
# binfmt_misc. Does nothing where 32-bit programs already run.
set -euo pipefail

probe=/usr/lib/wine/wine
[ -x "$probe" ] || { echo "ensure-32bit: $probe is missing" >&2; exit 1; }
if "$probe" --version >/dev/null 2>&1; then
  exit 0
fi

echo "ensure-32bit: this kernel does not run 32-bit programs; using qemu-i386 through binfmt_misc"
if ! dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'install ok installed'; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends qemu-user-static
fi
binfmt=/proc/sys/fs/binfmt_misc
[ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt
if [ ! -e $binfmt/qemu-i386 ]; then
  # ELF, 32-bit, little-endian, executable or shared object, machine 386.
  # F: the emulator is opened now, so it also serves inside other mount
  # namespaces.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    >$binfmt/register
fi
if ! "$probe" --version >/dev/null 2>&1; then
  echo "ensure-32bit: 32-bit programs still do not run" >&2
  exit 1
fi
