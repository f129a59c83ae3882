#!/usr/bin/env python3
"""Runs the crashing test program under Wine and reads the report it wrote.

Usage: check_crash_report.py WINE VICTIM FOLDER MODE

The victim writes what it knows of itself to FOLDER/facts.txt (its threads,
the bases and paths of three modules, a heap block holding a marker text,
the address of the faulting instruction), then crashes; its filter writes
FOLDER/report.txt. This reader checks the report's sections in order and
the lines it can know independently: the exception code, name and address,
the modules, every thread, the marker block among the heap references and
the trace. In overflow mode only the filter's code line is checked.
"""
import os
import re
import shutil
import subprocess
import sys

from crash_checks import check, failures, windows_path

CODES = {
    "access": (0xC0000005, "Access violation"),
    "illegal": (0xC000001D, "Illegal instruction"),
    "divide": (0xC0000094, "Integer divide by zero"),
    "float": (0xC000008E, "Floating-point divide by zero"),
    "overflow": (0xC00000FD, "Stack overflow"),
}
# The faulting instruction's bytes, by its encoding.
SITE_BYTES = {
    "access": bytes.fromhex("c705240000000100000000")[:10],  # movl $1, 0x24
    "illegal": bytes.fromhex("0f0b"),                        # ud2
    "divide": bytes.fromhex("f7f1"),                         # divl %ecx
}


def read_facts(folder):
    facts = {"thread": [], "module": []}
    with open(os.path.join(folder, "facts.txt"), encoding="latin-1") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition(" ")
            if key in ("thread", "module"):
                facts[key].append(value)
            else:
                facts[key] = value
    return facts


def dump_bytes(rows):
    """The bytes of hex-dump rows (address, then up to 16 two-digit groups)."""
    data = bytearray()
    first = None
    for row in rows:
        m = re.match(r"^ +([0-9A-F]{8}) ((?:[0-9A-F]{2} )*)", row)
        if not m:
            break
        if first is None:
            first = int(m.group(1), 16)
        data += bytes.fromhex(m.group(2).replace(" ", ""))
    return first, bytes(data)


def main():
    wine, victim, folder, mode = sys.argv[1:5]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    run = subprocess.run([wine, victim, mode, windows_path(folder)], capture_output=True,
                         timeout=120)
    code, name = CODES[mode]
    filter_path = os.path.join(folder, "filter.txt")
    check(os.path.exists(filter_path), "the filter did not run")
    if os.path.exists(filter_path):
        with open(filter_path) as f:
            check(f.read().strip() == f"code {code:08x}", "the filter saw another code")
    if mode == "overflow":
        check(run.returncode == 0x5C, f"exit code {run.returncode}, not 0x5C")
        finish(mode)
        return
    check(run.returncode == 0x5A, f"exit code {run.returncode}: the report was not complete")
    facts = read_facts(folder)
    with open(os.path.join(folder, "report.txt"), "rb") as f:
        raw = f.read()
    check(raw.endswith(b"\r\n"), "the report does not end with a line end")
    check(b"\n" not in raw.replace(b"\r\n", b""), "a line end without CR")
    lines = raw.decode("latin-1").split("\r\n")[:-1]

    headers = [i for i, l in enumerate(lines) if l.startswith("[")]
    names = [lines[i] for i in headers]
    threads = [int(t) for t in facts["thread"]]
    main_thread = threads[0]
    expected_order = ["[Environment information]", "[Memory usage information]",
                      "[Exception information]",
                      f"[Thread context information, TID={main_thread}]", "[Loaded modules]"]
    check(names[:5] == expected_order, f"first sections: {names[:5]}")
    thread_sections = [n for n in names[5:] if n.startswith("[Thread context information")]
    check(names[5:5 + len(thread_sections)] == thread_sections,
          "other threads do not follow the modules")
    rest = names[5 + len(thread_sections):]
    check(rest == ["[Heap references]", "[Execution information]"], f"last sections: {rest}")
    tids = sorted(int(re.search(r"TID=(\d+)", n).group(1)) for n in thread_sections)
    check(tids == sorted(threads[1:]), f"other threads {tids}, expected {sorted(threads[1:])}")

    def section(title):
        start = lines.index(title) + 1
        end = start
        while end < len(lines) and not lines[end].startswith("["):
            end += 1
        return lines[start:end]

    env = section("[Environment information]")
    check(env == [" Application: Victim v9.4 Build 794", " System:      Probe CPU",
                  " OS:          Probe OS"], f"environment: {env}")
    memory = section("[Memory usage information]")
    patterns = [r" System physical memory: Used: \d+KB, Total \d+KB",
                r" System virtual memory:  Used: \d+KB, Total \d+KB",
                r" Process virtual memory: Current \d+KB, Maximum: \d+KB"]
    check(len(memory) == 3 and all(re.fullmatch(p, l) for p, l in zip(patterns, memory)),
          f"memory: {memory}")

    exception = section("[Exception information]")
    check(exception[0] == f" Exception Code:      0x{code:08x} ({name})", f"code: {exception}")
    if "site" in facts:
        check(exception[1] == f" Exception Address:   0x{int(facts['site'], 16):08x}",
              f"address: {exception[1]} against {facts['site']}")
    if mode == "access":
        check(exception[2] == " Exception Operation: Write to address 0x00000024",
              f"operation: {exception[2]}")
    check(exception[-1] == " Exception State: 0x00001234", f"state: {exception[-1]}")

    context = section(f"[Thread context information, TID={main_thread}]")
    check(context[0].startswith(" Stack Base="), "no stack line for the crashing thread")
    eip_line = next(l for l in context if l.startswith("  EIP="))
    eip = int(re.search(r"EIP=([0-9a-f]{8})", eip_line).group(1), 16)
    if "site" in facts:
        check(eip == int(facts["site"], 16), f"EIP {eip:08x} is not the fault site")
    at = context.index(" [Bytes at CS:EIP]")
    first, code_bytes = dump_bytes(context[at + 1:])
    check(first == eip - 32 and len(code_bytes) == 64, "the code dump is not EIP-32 .. EIP+32")
    if mode in SITE_BYTES:
        site = SITE_BYTES[mode]
        check(code_bytes[32:32 + len(site)] == site,
              f"bytes at EIP {code_bytes[32:42].hex()} are not {site.hex()}")

    modules = section("[Loaded modules]")
    listed = {}
    for l in modules:
        m = re.fullmatch(r"  00000000([0-9a-f]{8}) - 00000000([0-9a-f]{8}) (.+)", l)
        check(m is not None, f"module line {l!r}")
        if m:
            listed[int(m.group(1), 16)] = (int(m.group(2), 16), m.group(3))
    for entry in facts["module"]:
        base, path = entry.split(" ", 1)
        base = int(base, 16)
        check(base in listed, f"module {path} at {base:08x} not listed")
        if base in listed:
            check(listed[base][1].lower() == path.lower(), f"module path {listed[base][1]}")
            check(listed[base][0] > base, "module end before its base")

    heap = section("[Heap references]")
    marker_address, marker_text = facts["marker"].split(" ", 1)
    marker_header = f"  [Heap@00000000{int(marker_address, 16):08x}]"
    check(marker_header in heap, f"the marker block {marker_address} is not referenced")
    if marker_header in heap:
        first, data = dump_bytes(heap[heap.index(marker_header) + 1:])
        check(first == int(marker_address, 16), "the marker dump starts elsewhere")
        check(data.startswith(marker_text.encode()), f"marker bytes {data[:32]!r}")

    execution = section("[Execution information]")
    check(execution == [f" TID{main_thread}: victim crash",
                        f" TID{main_thread}: victim start(42,100000001)"],
          f"execution: {execution}")
    finish(mode)


def finish(mode):
    if failures:
        for f in failures:
            print("FAIL:", f)
        raise SystemExit(1)
    print(f"{mode}: report checked")


main()
