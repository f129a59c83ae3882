#!/usr/bin/env bash
# From a clean clone to a bootable startup ISO image in one command.
#
# Usage: bash tools/demo.sh            (as root on a fresh Debian 12 machine)
#
# Installs what the build needs (tools/install-deps.sh; skipped when not run
# as root), builds the release program in build/ (SV_DEMO_BUILD_DIR chooses
# another folder), makes the sample Linux core image from Debian's packages
# (tools/make-core-image.sh, variant full), puts the program beside it in
# build/demo/full/ and runs it there under Wine, with a private prefix and
# without a window:
#   wine svmediacreator.exe -mkiso:<folder>\startup.iso
# Then prints the program's exit code, the image's path, its El Torito boot
# entries and the qemu command that boots it. Exits with the program's code.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${SV_DEMO_BUILD_DIR:-$root/build}
demo=$build/demo

if [ "$(id -u)" = 0 ]; then
  bash "$root/tools/install-deps.sh"
else
  echo "demo: not root, so nothing is installed; the build needs the packages" \
       "of tools/install-deps.sh" >&2
fi
# shellcheck source=tools/wine-mode.sh
source "$root/tools/wine-mode.sh"
sv_wine_use demo "$root" "$build"
echo "demo: Wine runs in $sv_wine_mode_used mode"

echo "demo: building the release program in $build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DSV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target svmediacreator -j "$(nproc)"
program=$build/mediacreator/svmediacreator.exe
python3 "$root/tools/check-imports.py" --gui "$program"

echo "demo: making the sample Linux core image (Debian's kernels, busybox, SYSLINUX)"
bash "$root/tools/make-core-image.sh" "$demo" full
folder=$demo/full
cp -f "$program" "$folder/"
iso=$folder/startup.iso
rm -f "$iso"

# shellcheck source=tools/wine-env.sh
source "$root/tools/wine-env.sh"
sv_wine_prefix "$build/wineprefix-demo"
# Wine sees the Linux root as drive Z:.
target="Z:${iso//\//\\}"
echo "demo: running  wine svmediacreator.exe -mkiso:$target"
status=0
(cd "$folder" && wine ./svmediacreator.exe "-mkiso:$target") </dev/null || status=$?

echo
echo "exit code: $status"
if [ "$status" != 0 ] || [ ! -s "$iso" ]; then
  echo "demo: the program made no image (exit code $status)" >&2
  exit $((status == 0 ? 1 : status))
fi
echo "ISO image: $iso ($(stat -c %s "$iso") bytes)"
echo "boot entries:"
xorriso -abort_on NEVER -indev "$iso" -report_el_torito plain 2>/dev/null |
  sed -n 's/^El Torito /  /p'
echo "boot it (the recovery environment reports on the serial port and powers off):"
echo "  qemu-system-x86_64 -cdrom $iso -m 1024 -serial stdio -display none"
