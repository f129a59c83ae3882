#!/usr/bin/env python3
"""Reference values for the WMI client's tests, as Wine's own wmic tool
reports them.

Usage: wmi_test.py OUTFILE

For each class and property below, runs `wine wmic path CLASS get PROPERTY`
in the current WINEPREFIX and writes one line CLASS.PROPERTY=VALUE with the
value of the first instance as wmic prints it (an empty value stays empty).
An array of texts, printed as {"a","b"}, is written with its elements joined
by '|'.
"""
import os
import subprocess
import sys

PROPERTIES = [
    ("Win32_OperatingSystem", "Caption"),
    ("Win32_OperatingSystem", "BuildNumber"),
    ("Win32_OperatingSystem", "Version"),
    ("Win32_OperatingSystem", "CurrentTimeZone"),
    ("Win32_OperatingSystem", "OSType"),
    ("Win32_OperatingSystem", "OSLanguage"),
    ("Win32_OperatingSystem", "Primary"),
    ("Win32_OperatingSystem", "InstallDate"),
    ("Win32_OperatingSystem", "TotalVisibleMemorySize"),
    ("Win32_BIOS", "SystemBiosMajorVersion"),
    ("Win32_BIOS", "CurrentLanguage"),
    ("Win32_ComputerSystem", "NumberOfLogicalProcessors"),
    ("Win32_ComputerSystem", "Name"),
    ("Win32_Processor", "AddressWidth"),
    ("Win32_NetworkAdapterConfiguration", "DNSServerSearchOrder"),
]


def first_value(cls, prop):
    out = subprocess.run(["wine", "wmic", "path", cls, "get", prop],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    text = out.decode("utf-16") if out[:2] == b"\xff\xfe" else out.decode("utf-8")
    lines = [line.rstrip() for line in text.replace("\r", "").split("\n")]
    if not lines or lines[0].strip() != prop:
        sys.exit(f"wmic path {cls} get {prop}: unexpected output {text!r}")
    value = lines[1].strip() if len(lines) > 1 else ""
    if value.startswith("{") and value.endswith("}"):
        inner = value[1:-1]
        value = "|".join(part.strip('"') for part in inner.split('","')) if inner else ""
    return value


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w", encoding="utf-8", newline="\n") as out:
        for cls, prop in PROPERTIES:
            out.write(f"{cls}.{prop}={first_value(cls, prop)}\n")


if __name__ == "__main__":
    main()
