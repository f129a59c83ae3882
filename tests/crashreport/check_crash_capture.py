#!/usr/bin/env python3
"""Runs one case of the crash matrix under Wine and judges what it left.

Usage: check_crash_capture.py WINE LAUNCHER VICTIM FOLDER MODE [PROBE]

The launcher (a Windows program) runs the victim, which installs the crash
reporter and fails as MODE says, and prints the victim's whole exit code.
The victim's dialog launcher wrote FOLDER/launcher.txt (one line per call)
and FOLDER/report.txt (the report as the dialog got it); FOLDER/facts.txt
names the threads. Checked: exit code 1067, one launcher call, the
report's sections in order, the exception code and name, the crashing
thread, the dump text at the end, and an empty temporary folder afterwards.
"""
import os
import re
import datetime
import shutil
import subprocess
import sys

from crash_checks import check, failures, windows_path

ACCESS = (0xC0000005, "Access violation")
CASES = {
    "read": ACCESS,
    "write": ACCESS,
    "illegal": (0xC000001D, "Illegal instruction"),
    "float": (0xC000008E, "Floating-point divide by zero"),
    "abort": (0x12101205, "Abnormal termination"),
    "sigint": (0x12101206, "CTRL+C signal"),
    "sigterm": (0x12101207, "Termination request"),
    "sigfpe": (0x12101208, "Floating-point error"),
    "sigill": (0x12101209, "Illegal instruction"),
    "sigsegv": (0x1210120A, "Illegal storage access"),
    "throw": (0x1210120B, "Unhandled C++ typed exception"),
    "alloc": (0x1210120B, "Unhandled C++ typed exception"),
    "purecall": (0x12101201, "Pure virtual function call"),
    "thread": ACCESS,
    "twothreads": ACCESS,
    "overflow": (0xC00000FD, "Stack overflow"),
    "dllfilter": ACCESS,
    "kept": ACCESS,
    "nodump": ACCESS,
    "dialogcrash": ACCESS,
    "uninstalled": None,
}
OPERATIONS = {"read": "Read from", "write": "Write to", "thread": "Write to",
              "twothreads": "Write to", "dllfilter": "Write to", "kept": "Write to",
              "nodump": "Write to", "dialogcrash": "Write to"}


def read_facts(folder):
    facts = {}
    path = os.path.join(folder, "facts.txt")
    if os.path.exists(path):
        with open(path) as f:
            for line in f.read().splitlines():
                key, _, value = line.partition(" ")
                facts.setdefault(key, []).append(int(value))
    return facts


def sections(lines):
    """(header, body lines) in order; the dump text counts as one section."""
    result = []
    for line in lines:
        if line.startswith("["):
            result.append((line, []))
        elif result:
            result[-1][1].append(line)
    return result


def main():
    wine, launcher, victim, folder, mode = sys.argv[1:6]
    extra = [windows_path(sys.argv[6])] if len(sys.argv) > 6 else []
    shutil.rmtree(folder, ignore_errors=True)
    temp = os.path.join(folder, "tmp")
    os.makedirs(temp)
    run = subprocess.run([wine, launcher, windows_path(victim), mode, windows_path(folder)] + extra,
                         capture_output=True, timeout=300, text=True, errors="replace")
    match = re.search(r"^exit (\d+)", run.stdout, re.M)
    check(match is not None, f"the launcher printed no exit code: {run.stdout!r}")
    if match:
        check(int(match.group(1)) == 1067, f"exit code {match.group(1)}, not 1067")
    check(os.listdir(temp) == [], f"left in the temporary folder: {os.listdir(temp)}")
    facts = read_facts(folder)
    check("thread" in facts, "the victim wrote no facts")
    launcher_path = os.path.join(folder, "launcher.txt")
    report_path = os.path.join(folder, "report.txt")

    if CASES[mode] is None:
        check(not os.path.exists(launcher_path), "the launcher ran after uninstalling")
        check(not os.path.exists(report_path), "a report was written after uninstalling")
        return finish(mode)

    check(os.path.exists(launcher_path), "the dialog launcher did not run")
    if not os.path.exists(launcher_path):
        return finish(mode)
    with open(launcher_path) as f:
        calls = f.read().splitlines()
    mail_path = os.path.join(folder, "mail.txt")
    if mode == "dialogcrash":
        # The second failure starts the mail and ends the process at once,
        # dialog and all.
        check(len(calls) == 1, f"the launcher ran other than once, or returned: {calls}")
        check(os.path.exists(mail_path), "the mail was not started")
        if os.path.exists(mail_path):
            with open(mail_path) as f:
                mails = f.read().splitlines()
            check(len(mails) == 1 and re.fullmatch(r"mail \d+ state 2", mails[0]) is not None,
                  f"mail calls: {mails}")
    else:
        check(len(calls) == 2 and calls[1] == "returned",
              f"the launcher ran other than once to its end: {calls}")
        check(not os.path.exists(mail_path), "a mail was started")
    call = re.fullmatch(r"launcher (\d+) state (\d+) inreport (\d+) present (\d+) dump (.*)",
                        calls[0])
    check(call is not None, f"launcher line {calls[0]!r}")
    if call is None:
        return finish(mode)
    launcher_thread = int(call.group(1))
    check(call.group(2) == "2", f"crash state {call.group(2)} while the dialog runs")
    dumped = mode != "nodump"
    check(call.group(3) == ("1" if dumped else "0"), "dump text in the report: " + call.group(3))
    check(call.group(4) == ("1" if dumped else "0"), "temporary dump present: " + call.group(4))
    dump = call.group(5)
    if dumped:
        check(dump.lower().startswith(windows_path(temp).lower() + "\\"),
              f"temporary dump {dump} is not in {windows_path(temp)}")
    else:
        check(dump == "", f"a temporary dump {dump}")
    kept = os.path.join(folder, "kept")
    if mode == "kept":
        check_kept_dump(kept)
    else:
        check(not os.path.exists(kept), "a kept dump without a crash folder")

    with open(report_path, "rb") as f:
        raw = f.read()
    check(b"\n" not in raw.replace(b"\r\n", b""), "a line end without CR")
    lines = raw.decode("latin-1").split("\r\n")
    parts = sections(lines)
    names = [name for name, _ in parts]
    body = dict(parts)

    code, name = CASES[mode]
    main_thread = facts["thread"][0]
    crashers = facts.get("crasher", [])
    thread_sections = [int(re.search(r"TID=(\d+)", n).group(1)) for n in names
                       if n.startswith("[Thread context information")]
    check(thread_sections != [], "no thread context section")
    if not thread_sections:
        return finish(mode)
    crashing = thread_sections[0]
    if mode in ("thread", "twothreads"):
        check(crashing in crashers, f"crashing thread {crashing}, not one of {crashers}")
        check(launcher_thread == crashing, "the dialog ran on another thread than the report")
        for other in crashers + [main_thread]:
            check(other in thread_sections, f"thread {other} has no section")
    elif mode == "overflow":
        # The report is written by a fresh thread; the overflowing thread is
        # among the others with the context the system gave it.
        check(crashing == launcher_thread, "the report and the dialog ran on different threads")
        check(main_thread in thread_sections[1:], f"main thread {main_thread} not reported")
    else:
        check(crashing == main_thread, f"crashing thread {crashing}, not {main_thread}")
        check(launcher_thread == main_thread, "the dialog ran on another thread")

    expected = ["[Environment information]", "[Memory usage information]"]
    if mode == "alloc":
        expected.append("[Memory allocation failures]")
    expected += ["[Exception information]", f"[Thread context information, TID={crashing}]",
                 "[Loaded modules]"]
    check(names[:len(expected)] == expected, f"first sections {names[:len(expected)]}")
    rest = names[len(expected):]
    while rest and rest[0].startswith("[Thread context information"):
        rest = rest[1:]
    tail = [n for n in rest if n not in ("[Heap references]", "[Execution information]")]
    dump_sections = ["[Begin of crash minidump]", "[End of crash minidump]"] if dumped else []
    check(tail == dump_sections, f"after the threads: {rest}")
    optional = [n for n in rest if n in ("[Heap references]", "[Execution information]")]
    check(optional == sorted(optional, key=["[Heap references]",
                                            "[Execution information]"].index),
          f"heap and execution sections out of order: {rest}")
    dump_body = body.get("[Begin of crash minidump]", [])
    check(dumped == any(re.fullmatch(
        r"Minidump: \d+ bytes, gzip member: \d+ bytes, code: \d+ characters", l)
        for l in dump_body), "dump count line")

    exception = body.get("[Exception information]", [])
    check(exception[:1] == [f" Exception Code:      0x{code:08x} ({name})"],
          f"exception: {exception}")
    if mode in OPERATIONS:
        check(f" Exception Operation: {OPERATIONS[mode]} address 0x00000024" in exception,
              f"operation: {exception}")
    check(exception[-1:] == [" Exception State: 0x00001234"], f"state: {exception}")
    address = [l for l in exception if l.startswith(" Exception Address:")]
    context = body.get(f"[Thread context information, TID={crashing}]", [])
    eip = [re.search(r"EIP=([0-9a-f]{8})", l) for l in context if "EIP=" in l]
    check(len(address) == 1 and eip and eip[0], "no exception address or EIP")
    # An x87 fault names the faulting instruction, while EIP is already at
    # the waiting instruction after it.
    if address and eip and eip[0] and mode != "float":
        check(int(address[0].split("0x")[1], 16) == int(eip[0].group(1), 16),
              f"exception address {address[0]} is not EIP {eip[0].group(1)}")

    if mode == "alloc":
        kb = facts["size"][0] // 1024
        failures_body = body.get("[Memory allocation failures]", [])
        check(len(failures_body) == 2, f"allocation failures: {failures_body}")
        if len(failures_body) == 2:
            check(failures_body[0] == f" Total malloc failures: 1 times, {kb}KB",
                  f"total: {failures_body[0]}")
            check(re.fullmatch(rf" Last failed malloc: {kb}KB, \d+ ms ago", failures_body[1]),
                  f"last: {failures_body[1]}")
    return finish(mode)


def check_kept_dump(kept):
    """One kept minidump named by the local time of the crash, which stays."""
    names = os.listdir(kept) if os.path.isdir(kept) else []
    check(len(names) == 1, f"kept dumps: {names}")
    if len(names) != 1:
        return
    match = re.fullmatch(r"minidump_(\d{8})_(\d{6})\.dmp", names[0])
    check(match is not None, f"kept dump name {names[0]}")
    if match:
        stamp = datetime.datetime.strptime(match.group(1) + match.group(2), "%Y%m%d%H%M%S")
        age = abs((datetime.datetime.now() - stamp).total_seconds())
        check(age < 600, f"kept dump time {stamp} is not now")
    with open(os.path.join(kept, names[0]), "rb") as f:
        check(f.read(4) == b"MDMP", "the kept dump is no minidump")


def finish(mode):
    if failures:
        for f in failures:
            print("FAIL:", f)
        raise SystemExit(1)
    print(f"{mode}: crash handled")


main()
