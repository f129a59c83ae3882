#!/usr/bin/env python3
"""Checks that a FAT32 image's backup boot sector equals its boot sector.

Usage: check-fat-backup-sector.py IMAGE...

The backup's sector number is the 16-bit field at offset 0x32 of sector 0;
it must be non-zero and inside the reserved sectors (offset 0x0E).
"""
import struct
import sys


def main():
    failures = 0
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        reserved, = struct.unpack_from("<H", data, 0x0E)
        backup, = struct.unpack_from("<H", data, 0x32)
        if not 0 < backup < reserved:
            print(f"FAIL {path}: backup boot sector {backup} outside the {reserved} reserved sectors")
            failures += 1
        elif data[backup * 512:backup * 512 + 512] != data[:512]:
            print(f"FAIL {path}: backup boot sector {backup} differs from sector 0")
            failures += 1
        else:
            print(f"{path}: backup boot sector {backup} equals sector 0")
    return 1 if failures or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
