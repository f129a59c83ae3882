#!/usr/bin/env bash
# Exits 0 when this kernel runs 32-bit x86 Linux programs. Some kernels are
# built or booted without IA-32 emulation; exec of a 32-bit program then fails
# with "Exec format error". The probe is a 93-byte static program that only
# calls exit(0), so it needs no 32-bit libraries on the machine.
set -euo pipefail
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
python3 - "$probe" <<'PY'
import struct, sys
code = bytes.fromhex("b801000000" "31db" "cd80")   # mov eax,1; xor ebx,ebx; int 0x80
base = 0x08048000
size = 52 + 32 + len(code)
header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
    "<HHIIIIIHHHHHH", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
segment = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
with open(sys.argv[1], "wb") as f:
    f.write(header + segment + code)
PY
chmod +x "$probe"
"$probe" 2>/dev/null
