#!/usr/bin/env bash
# Checks that 32-bit Linux programs run: Wine's 32-bit side needs them to run
# the program's tests. Some kernels are built or booted without IA-32
# emulation; exec of a 32-bit program then fails with "Exec format error" and
# Wine cannot start at all. Say so at once instead of failing later inside
# every test. (Emulating i386 through qemu-user and binfmt_misc was measured
# here: creating one Wine prefix did not finish within 35 minutes.)
set -euo pipefail

probe=/usr/lib/wine/wine
[ -x "$probe" ] || { echo "ensure-32bit: $probe is missing" >&2; exit 1; }
if ! "$probe" --version >/dev/null 2>&1; then
  echo "ensure-32bit: this kernel does not run 32-bit programs (IA-32 emulation is off)," >&2
  echo "ensure-32bit: so 32-bit Wine cannot start; run the tests on a kernel with it on" >&2
  echo "ensure-32bit: (a kernel built with IA32_EMULATION, booted without ia32_emulation=false)." >&2
  exit 1
fi
