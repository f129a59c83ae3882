#!/usr/bin/env python3
"""Reference values for the system description's tests: what Wine's own reg
tool shows for the processor and version keys, and what Linux says of the
machine Wine runs on.

Usage: systeminfo_test.py OUTFILE

Runs `wine reg query KEY` in the current WINEPREFIX for the keys below and
writes one line KEY-NAME.VALUE-NAME=DATA per value (REG_DWORD data as a
decimal number, texts as they stand, percent-quoted), then host.cpus= (the
processors Linux has online) and host.memory= (MemTotal of /proc/meminfo in
bytes).
"""
import os
import subprocess
import sys
import urllib.parse

KEYS = {
    "cpu": r"HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0",
    "version": r"HKLM\Software\Microsoft\Windows NT\CurrentVersion",
}


def query(key):
    out = subprocess.run(["wine", "reg", "query", key], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    text = out.decode("utf-16") if out[:2] == b"\xff\xfe" else out.decode("utf-8", "replace")
    values = {}
    for line in text.replace("\r", "").split("\n"):
        if not line.startswith("    "):
            continue
        # reg separates the name, the type and the data by four blanks.
        parts = line[4:].split("    ", 2)
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        data = parts[2] if len(parts) == 3 else ""
        if kind == "REG_DWORD":
            data = str(int(data, 16))
        values[name] = data
    return values


def host_memory():
    with open("/proc/meminfo", encoding="ascii") as meminfo:
        for line in meminfo:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) * 1024
    sys.exit("no MemTotal in /proc/meminfo")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as out:
        for label, key in KEYS.items():
            for name, data in query(key).items():
                out.write(f"{label}.{name}={urllib.parse.quote(data)}\n")
        out.write(f"host.cpus={os.sysconf('SC_NPROCESSORS_ONLN')}\n")
        out.write(f"host.memory={host_memory()}\n")


if __name__ == "__main__":
    main()
