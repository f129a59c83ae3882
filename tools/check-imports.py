#!/usr/bin/env python3
"""Checks the import tables and PE headers of Windows programs.

Usage: check-imports.py [--objdump PROGRAM] [--gui FILE]... [--list LISTFILE]... [FILE]...

Every program (the FILE arguments, each line of each LISTFILE and each --gui
FILE) is read with `objdump -p` and must
  - be a 32-bit program (file format pei-i386);
  - import DLLs of the system only (ALLOWED_DLLS), so that it runs as a
    single file: no zlib1.dll, no runtime DLLs of the toolchain;
  - import no function that Windows XP SP1 lacks (XP_MISSING below): the
    program runs there, and so must every test program, or a test would pass
    on code that cannot start on the oldest system it is made for;
  - state a subsystem version and an OS version of 5.1 or lower, which
    Windows XP requires to load it;
  - for a --gui FILE: be a Windows GUI program.
Prints one line per finding and exits with 1 when there is any, 0 otherwise.
"""
import argparse
import re
import subprocess
import sys

# The system DLLs a program may import, each with what needs it. Every one
# is on Windows XP SP1 and in Windows PE.
ALLOWED_DLLS = {
    "kernel32.dll": "files, processes, threads, memory: every program",
    "user32.dll": "windows and message boxes",
    "gdi32.dll": "fonts and bitmaps of the wizard",
    "advapi32.dll": "registry, process token",
    "shell32.dll": "the user's special folders",
    "comctl32.dll": "property sheet, list view, progress bar",
    "comdlg32.dll": "the Save-As dialog",
    "ole32.dll": "COM for the WMI client",
    "oleaut32.dll": "COM automation types for the WMI client",
    "crypt32.dll": "the crash mail test's Base64 reference (CryptBinaryToStringA)",
    "msvcrt.dll": "the C runtime of MinGW-w64, part of Windows since 2000",
}

# Functions that Windows XP SP1's system DLLs do not export, as (DLL, name);
# DLL None means any DLL. The first group is what the toolchain's libraries
# import when they are built for Vista and later (libwinpthread,
# libstdc++, libgcc, the MinGW-w64 runtime and its startup code); the second
# is what the program binds by name at run time because XP SP1 or Windows PE
# may lack it, and so must never import.
XP_MISSING_TOOLCHAIN = [
    # libwinpthread's timed waits (posix thread model).
    ("kernel32.dll", "GetTickCount64"),
    # Condition variables, slim reader/writer locks and one-time
    # initialisation: gthreads and std::mutex, std::condition_variable,
    # std::call_once of a Vista-targeted libstdc++ or winpthread.
    ("kernel32.dll", "InitializeConditionVariable"),
    ("kernel32.dll", "SleepConditionVariableCS"),
    ("kernel32.dll", "SleepConditionVariableSRW"),
    ("kernel32.dll", "WakeConditionVariable"),
    ("kernel32.dll", "WakeAllConditionVariable"),
    ("kernel32.dll", "InitializeSRWLock"),
    ("kernel32.dll", "AcquireSRWLockExclusive"),
    ("kernel32.dll", "AcquireSRWLockShared"),
    ("kernel32.dll", "ReleaseSRWLockExclusive"),
    ("kernel32.dll", "ReleaseSRWLockShared"),
    ("kernel32.dll", "TryAcquireSRWLockExclusive"),
    ("kernel32.dll", "TryAcquireSRWLockShared"),
    ("kernel32.dll", "InitOnceExecuteOnce"),
    ("kernel32.dll", "InitOnceBeginInitialize"),
    ("kernel32.dll", "InitOnceComplete"),
    ("kernel32.dll", "InitializeCriticalSectionEx"),
    ("kernel32.dll", "WaitOnAddress"),
    ("kernel32.dll", "WakeByAddressSingle"),
    ("kernel32.dll", "WakeByAddressAll"),
    ("kernel32.dll", "CreateEventExA"),
    ("kernel32.dll", "CreateEventExW"),
    ("kernel32.dll", "CreateSemaphoreExW"),
    ("kernel32.dll", "CreateMutexExW"),
    # Clocks: std::chrono::system_clock and time() of newer runtimes.
    ("kernel32.dll", "GetSystemTimePreciseAsFileTime"),
    # Fiber-local storage: thread-local destructors and emutls of newer
    # runtimes (Server 2003 and Vista).
    ("kernel32.dll", "FlsAlloc"),
    ("kernel32.dll", "FlsFree"),
    ("kernel32.dll", "FlsGetValue"),
    ("kernel32.dll", "FlsSetValue"),
    # std::thread::hardware_concurrency and thread ids.
    ("kernel32.dll", "GetCurrentProcessorNumber"),
    ("kernel32.dll", "GetLogicalProcessorInformation"),
    ("kernel32.dll", "GetThreadId"),
    ("kernel32.dll", "GetProcessIdOfThread"),
    # std::filesystem.
    ("kernel32.dll", "CreateSymbolicLinkA"),
    ("kernel32.dll", "CreateSymbolicLinkW"),
    ("kernel32.dll", "GetFinalPathNameByHandleA"),
    ("kernel32.dll", "GetFinalPathNameByHandleW"),
    ("kernel32.dll", "GetFileInformationByHandleEx"),
    ("kernel32.dll", "SetFileInformationByHandle"),
    # Locale names: std::locale and the C runtime's locale functions.
    ("kernel32.dll", "CompareStringEx"),
    ("kernel32.dll", "LCMapStringEx"),
    ("kernel32.dll", "GetLocaleInfoEx"),
    ("kernel32.dll", "LocaleNameToLCID"),
    ("kernel32.dll", "LCIDToLocaleName"),
    ("kernel32.dll", "GetUserDefaultLocaleName"),
    ("kernel32.dll", "GetSystemDefaultLocaleName"),
    ("kernel32.dll", "ResolveLocaleName"),
    # Exception handling and 64-bit interlocked calls of newer runtimes.
    ("kernel32.dll", "AddVectoredContinueHandler"),
    ("kernel32.dll", "RemoveVectoredContinueHandler"),
    ("kernel32.dll", "SetThreadStackGuarantee"),
    ("kernel32.dll", "InterlockedCompareExchange64"),
    ("kernel32.dll", "GetErrorMode"),
    ("kernel32.dll", "GetThreadErrorMode"),
    ("kernel32.dll", "SetThreadErrorMode"),
    # std::random_device.
    ("msvcrt.dll", "rand_s"),
    # The C runtime's handler hooks: XP's msvcrt.dll (and Wine's) has none
    # of them, and the new-mode and new-handler functions only under their
    # C++ names (matched by NAME_PATTERNS below).
    ("msvcrt.dll", "_set_invalid_parameter_handler"),
    ("msvcrt.dll", "_get_invalid_parameter_handler"),
    ("msvcrt.dll", "_set_purecall_handler"),
    ("msvcrt.dll", "_get_purecall_handler"),
    ("msvcrt.dll", "_set_abort_behavior"),
    ("msvcrt.dll", "_initterm_e"),
    ("msvcrt.dll", "_get_output_format"),
]
XP_MISSING_RUN_TIME_BOUND = [
    # XP SP2 and later; the program binds them by name.
    ("kernel32.dll", "IsWow64Process"),
    ("kernel32.dll", "Wow64DisableWow64FsRedirection"),
    ("kernel32.dll", "Wow64RevertWow64FsRedirection"),
    # Vista and later.
    ("kernel32.dll", "InitializeProcThreadAttributeList"),
    ("kernel32.dll", "UpdateProcThreadAttribute"),
    ("kernel32.dll", "DeleteProcThreadAttributeList"),
    ("kernel32.dll", "GetDynamicTimeZoneInformation"),
    ("kernel32.dll", "QueryFullProcessImageNameA"),
    ("kernel32.dll", "QueryFullProcessImageNameW"),
]
XP_MISSING = {(dll, name.lower()) for dll, name in
              XP_MISSING_TOOLCHAIN + XP_MISSING_RUN_TIME_BOUND}

# Name patterns XP SP1 lacks in msvcrt.dll: the bounds-checked "_s"
# functions (Vista's msvcrt.dll has them, XP's has none) and the C names of
# the new-mode and new-handler functions.
NAME_PATTERNS = [
    ("msvcrt.dll", re.compile(r"^[a-z_0-9]+_s$", re.IGNORECASE),
     "a bounds-checked _s function"),
    ("msvcrt.dll", re.compile(r"^_(set|query)_new_(mode|handler)$", re.IGNORECASE),
     "a new-handler function under its C name"),
]

# The highest subsystem and OS version that Windows XP loads.
XP_VERSION = (5, 1)


def read_header(objdump, path):
    """Returns (format, fields, imports) of one program: fields maps header
    names to their text; imports is a list of (dll, function name)."""
    result = subprocess.run([objdump, "-p", path], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"objdump -p failed: {result.stderr.strip()}")
    fmt = None
    fields = {}
    imports = []
    dll = None
    section = None
    for line in result.stdout.splitlines():
        m = re.search(r"file format (\S+)", line)
        if m:
            fmt = m.group(1)
            continue
        if line.startswith("The Import Tables"):
            section = "imports"
            continue
        # The import tables are indented; the next heading ends them.
        if section == "imports" and line[:1] not in ("", " ", "\t"):
            section = None
        m = re.match(r"^(\w+)\s+(.*)$", line)
        if section is None and m and m.group(1) in (
                "MajorSubsystemVersion", "MinorSubsystemVersion",
                "MajorOSystemVersion", "MinorOSystemVersion", "Subsystem"):
            fields[m.group(1)] = m.group(2).strip()
            continue
        if section != "imports":
            continue
        m = re.match(r"^\s*DLL Name: (\S+)", line)
        if m:
            dll = m.group(1)
            imports.append((dll, None))
            continue
        # "\t<address>\t <hint>  <name>"; an import by ordinal has no name.
        m = re.match(r"^\t[0-9a-fA-F]+\t\s*(\d+)\s+(\S+)\s*$", line)
        if m and dll:
            imports.append((dll, m.group(2)))
    return fmt, fields, imports


def version(fields, major, minor):
    try:
        return int(fields[major]), int(fields[minor])
    except (KeyError, ValueError):
        return None


def check(objdump, path, gui):
    findings = []
    try:
        fmt, fields, imports = read_header(objdump, path)
    except (OSError, RuntimeError) as error:
        return [f"cannot be read: {error}"]
    if fmt != "pei-i386":
        findings.append(f"is not a 32-bit Windows program (format {fmt})")
    dlls = {dll for dll, _ in imports}
    if not any(d.lower() == "kernel32.dll" for d in dlls):
        # Every MinGW program imports kernel32; without it the table was
        # not read.
        findings.append("shows no import of kernel32.dll: import table not understood")
    for dll in sorted(dlls, key=str.lower):
        if dll.lower() not in ALLOWED_DLLS:
            names = [n for d, n in imports if d == dll and n]
            findings.append(f"imports {dll}, which is not a system DLL ({', '.join(names)})")
    for dll, name in imports:
        if name is None:
            continue
        key = dll.lower()
        if (key, name.lower()) in XP_MISSING:
            findings.append(f"imports {name} from {dll}, which Windows XP SP1 lacks")
            continue
        for pattern_dll, pattern, what in NAME_PATTERNS:
            if key == pattern_dll and pattern.match(name):
                findings.append(f"imports {name} from {dll} ({what}), which Windows XP SP1 lacks")
    for what, major, minor in (("subsystem", "MajorSubsystemVersion", "MinorSubsystemVersion"),
                               ("OS", "MajorOSystemVersion", "MinorOSystemVersion")):
        value = version(fields, major, minor)
        if value is None:
            findings.append(f"has no {what} version in its header")
        elif value > XP_VERSION:
            findings.append(f"states {what} version {value[0]}.{value[1]}, above the 5.1 "
                            "that Windows XP loads")
    if gui:
        subsystem = fields.get("Subsystem", "")
        if "(Windows GUI)" not in subsystem:
            findings.append(f"is not a Windows GUI program (subsystem {subsystem or 'unknown'})")
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", default="i686-w64-mingw32-objdump")
    parser.add_argument("--gui", action="append", default=[],
                        help="a program that must be a Windows GUI program")
    parser.add_argument("--list", action="append", default=[],
                        help="a file naming one program a line")
    parser.add_argument("programs", nargs="*")
    args = parser.parse_args()

    programs = list(args.programs)
    for listfile in args.list:
        with open(listfile, encoding="utf-8") as f:
            programs += [line.strip() for line in f if line.strip()]
    programs += args.gui
    gui = set(args.gui)
    seen = set()
    unique = [p for p in programs if not (p in seen or seen.add(p))]
    if not unique:
        print("check-imports: no programs to check", file=sys.stderr)
        return 2

    bad = 0
    for path in unique:
        findings = check(args.objdump, path, path in gui)
        for finding in findings:
            print(f"{path}: {finding}")
        bad += bool(findings)
    print(f"check-imports: {len(unique)} programs checked, {bad} with findings")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
