#!/usr/bin/env python3
"""Shows that tools/check-imports.py refuses what it is there to refuse.

Usage: imports_checker_test.py CHECKER CLEAN VISTA ZLIB SUBSYSTEM

CLEAN breaks no rule; VISTA calls functions that Windows XP lacks; ZLIB
imports zlib1.dll; SUBSYSTEM states subsystem version 6.0. Further cases
run the checker over objdump output of CLEAN with lines added or changed
(through a stand-in objdump), for rules that no small program breaks on its
own: the bounds-checked _s functions of msvcrt, the C names of the
new-handler functions, a 64-bit program, an import table not understood.
Each case must give exactly the findings expected, and the exit code 1
(0 for the clean program).
"""
import os
import re
import subprocess
import sys
import tempfile

from checker_findings import judge
from checker_findings import run_checker as run_script

OBJDUMP = "i686-w64-mingw32-objdump"


def run_checker(checker, args, objdump=OBJDUMP):
    return run_script(checker, ["--objdump", objdump] + args, "check-imports:")


def expect(name, checker, args, status, patterns, objdump=OBJDUMP):
    """The run gives exit code status and one finding per pattern, each
    matching its pattern, and nothing more."""
    code, findings, output = run_checker(checker, args, objdump)
    return judge(name, code, findings, output, status, patterns)


def fake_objdump(folder, name, text):
    """A stand-in for objdump that prints text for any program."""
    data = os.path.join(folder, name + ".txt")
    with open(data, "w", encoding="utf-8") as f:
        f.write(text)
    script = os.path.join(folder, name)
    with open(script, "w", encoding="utf-8") as f:
        f.write(f"#!/bin/sh\nexec cat '{data}'\n")
    os.chmod(script, 0o755)
    return script


def add_import(text, dll, name):
    """text with an import of name added to dll's table, in objdump's form."""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if re.match(rf"^\s*DLL Name: {re.escape(dll)}$", line, re.IGNORECASE):
            # After the table's heading line ("vma:  Hint/Ord Member-Name").
            lines.insert(i + 2, f"\t1a2b3c\t  123  {name}")
            return "\n".join(lines) + "\n"
    raise SystemExit(f"no import table of {dll} in the clean program's objdump output")


def main():
    checker, clean, vista, zlib, subsystem = sys.argv[1:6]
    ok = True
    xp = r", which Windows XP SP1 lacks$"
    ok &= expect("a clean program passes", checker, [clean], 0, [])
    ok &= expect("a console program named as GUI program", checker, ["--gui", clean], 1,
                 [r"is not a Windows GUI program \(subsystem .*Windows CUI"])
    ok &= expect("functions that XP lacks", checker, [vista], 1,
                 [rf"imports {n} from KERNEL32\.dll{xp}" for n in (
                     "GetTickCount64", "InitializeSRWLock", "AcquireSRWLockExclusive",
                     "ReleaseSRWLockExclusive", "InitializeConditionVariable",
                     "WakeAllConditionVariable", "FlsAlloc")])
    ok &= expect("a DLL outside the system", checker, [zlib], 1,
                 [r"imports zlib1\.dll, which is not a system DLL \(.*zlibVersion"])
    ok &= expect("subsystem version 6.0", checker, [subsystem], 1,
                 [r"states subsystem version 6\.0, above the 5\.1"])
    ok &= expect("every program of a list", checker, [clean, vista, zlib], 1,
                 [r"GetTickCount64"] + [r"SRWLock"] * 3 + [r"ConditionVariable"] * 2 +
                 [r"FlsAlloc", r"zlib1\.dll"])

    dump = subprocess.run([OBJDUMP, "-p", clean], capture_output=True, text=True,
                          check=True).stdout
    with tempfile.TemporaryDirectory() as folder:
        text = add_import(dump, "msvcrt.dll", "strcpy_s")
        ok &= expect("a bounds-checked function of msvcrt", checker, [clean], 1,
                     [rf"imports strcpy_s from msvcrt\.dll \(a bounds-checked _s function\){xp}"],
                     fake_objdump(folder, "secure", text))
        text = add_import(dump, "msvcrt.dll", "_set_new_handler")
        ok &= expect("the C name of the new-handler function", checker, [clean], 1,
                     [r"imports _set_new_handler from msvcrt\.dll \(a new-handler function"],
                     fake_objdump(folder, "newhandler", text))
        text = add_import(dump, "KERNEL32.dll", "IsWow64Process")
        ok &= expect("a function the program binds at run time", checker, [clean], 1,
                     [rf"imports IsWow64Process from KERNEL32\.dll{xp}"],
                     fake_objdump(folder, "wow64", text))
        text = dump.replace("file format pei-i386", "file format pei-x86-64")
        ok &= expect("a 64-bit program", checker, [clean], 1,
                     [r"is not a 32-bit Windows program \(format pei-x86-64\)"],
                     fake_objdump(folder, "x64", text))
        text = dump.replace("MajorOSystemVersion\t5", "MajorOSystemVersion\t6")
        ok &= expect("OS version 6.1", checker, [clean], 1,
                     [r"states OS version 6\.1, above the 5\.1"],
                     fake_objdump(folder, "osversion", text))
        text = re.sub(r"(?m)^\s*DLL Name: KERNEL32\.dll$", "\tDLL Name: kernel32.dl_", dump)
        ok &= expect("an import table not understood", checker, [clean], 1,
                     [r"shows no import of kernel32\.dll", r"imports kernel32\.dl_, which is not"],
                     fake_objdump(folder, "nokernel", text))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
