#!/usr/bin/env bash
# Boots an image under qemu (TCG, no display) and waits for a text to appear
# on the serial port or, with OVMF, in the firmware's debug log.
#
# Usage: boot-in-qemu.sh [options] --expect TEXT (--drive IMG | --cdrom ISO)...
#        boot-in-qemu.sh [options] --expect TEXT --kernel FILE [--initrd FILE]
#                        [--append TEXT]
# (Debian's OVMF.fd reports the boot options it starts on the serial port;
# its debug port log is captured too and searched as well.)
#   --firmware seabios|ovmf  seabios (default) or /usr/share/ovmf/OVMF.fd
#   --arch i386|x86_64       qemu-system-ARCH (default i386; ovmf needs x86_64)
#   --drive IMG              a raw disk image (opened read-only: snapshot)
#   --cdrom ISO              an ISO image on the CD drive
#   --kernel FILE            a Linux kernel that qemu loads itself (no medium)
#   --initrd FILE            its initial RAM disk
#   --append TEXT            its command line
#   --cpu MODEL              the emulated processor (qemu's -cpu)
#   --expect TEXT            wait for TEXT (fixed string); may be repeated,
#                            all must appear
#   --timeout SECONDS        hard limit, whole seconds (default 60)
#   --log FILE               the serial log (default: a temporary file)
#   --debuglog FILE          the firmware debug log (OVMF)
# Exit 0 once every TEXT appeared; 1 when the limit passed or qemu ended
# first (the logs' tails are printed); 2 on bad usage.
set -euo pipefail

firmware=seabios arch= timeout=60 log= dbg=
media=() expects=() machine=()
usage() { sed -n '2,24p' "$0" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --firmware) firmware=$2; shift 2 ;;
    --arch) arch=$2; shift 2 ;;
    --drive) media+=(-drive "file=$2,format=raw,snapshot=on"); shift 2 ;;
    --cdrom) media+=(-cdrom "$2"); shift 2 ;;
    --kernel) media+=(-kernel "$2"); shift 2 ;;
    --initrd) machine+=(-initrd "$2"); shift 2 ;;
    --append) machine+=(-append "$2"); shift 2 ;;
    --cpu) machine+=(-cpu "$2"); shift 2 ;;
    --expect) expects+=("$2"); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --debuglog) dbg=$2; shift 2 ;;
    *) usage ;;
  esac
done
[ ${#media[@]} -gt 0 ] && [ ${#expects[@]} -gt 0 ] || usage
[[ $timeout =~ ^[1-9][0-9]*$ ]] || usage

scratch=$(mktemp -d)
qpid=
cleanup() {
  if [ -n "$qpid" ] && kill -0 "$qpid" 2>/dev/null; then
    kill "$qpid" 2>/dev/null || true
    wait "$qpid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
: "${log:=$scratch/serial.log}"
: "${dbg:=$scratch/debug.log}"
: >"$log"
: >"$dbg"

fw=()
case $firmware in
  seabios) : "${arch:=i386}" ;;
  ovmf)
    : "${arch:=x86_64}"
    fw=(-bios /usr/share/ovmf/OVMF.fd -debugcon "file:$dbg" -global isa-debugcon.iobase=0x402) ;;
  *) usage ;;
esac

qemu-system-"$arch" -machine pc,accel=tcg -m 256 -display none -no-reboot \
  -nodefaults -vga none -serial "file:$log" -monitor none \
  "${fw[@]}" "${machine[@]}" "${media[@]}" </dev/null >"$scratch/qemu.out" 2>&1 &
qpid=$!

# OVMF draws its console on the serial port with cursor moves between the
# characters: the logs are searched with terminal escapes and NULs removed.
all_seen() {
  local e
  cat "$log" "$dbg" | tr -d '\000' | sed -E 's/\x1b\[[0-9;=?]*[A-Za-z]//g' >"$scratch/plain"
  for e in "${expects[@]}"; do
    grep -aqF -- "$e" "$scratch/plain" || return 1
  done
}

now_us() { echo $((${EPOCHREALTIME/./})); }
started=$(now_us)
deadline=$((started + timeout * 1000000))
while [ "$(now_us)" -lt $deadline ]; do
  if all_seen; then
    echo "boot-in-qemu: seen after $((($(now_us) - started) / 1000)) ms: ${expects[*]}"
    exit 0
  fi
  kill -0 "$qpid" 2>/dev/null || break
  sleep 0.5
done
all_seen && { echo "boot-in-qemu: seen: ${expects[*]}"; exit 0; }

if kill -0 "$qpid" 2>/dev/null; then
  echo "boot-in-qemu: not seen within ${timeout}s: ${expects[*]}" >&2
else
  echo "boot-in-qemu: qemu ended before showing: ${expects[*]}" >&2
fi
echo "--- qemu output" >&2; tail -n 20 "$scratch/qemu.out" >&2
echo "--- serial and debug log, escapes removed (tail)" >&2
tail -c 2000 "$scratch/plain" >&2; echo >&2
exit 1
