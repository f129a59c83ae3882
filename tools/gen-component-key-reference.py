#!/usr/bin/env python3
"""Writes component keys computed with a bitwise CRC-64 for the component
tests: the ECMA-182 constant taken as it stands by the reflected (right-shifting)
algorithm, all-ones start and final inversion.

Each line: SIZE KEYHEX NAME. The key runs over the size as 4 little-endian
bytes, then the base name (after the last '/' or '\\') as UTF-16LE; a CRC
of 0 would become 0x20200927.
"""
import struct
import sys

POLY = 0x42F0E1EBA9EA3693


def crc64(data):
    crc = 0xFFFFFFFFFFFFFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ POLY if crc & 1 else crc >> 1
    return crc ^ 0xFFFFFFFFFFFFFFFF




def key(size, name):
    base = name.replace("\\", "/").rsplit("/", 1)[-1]
    if not base:
        return 0
    value = crc64(struct.pack("<I", size) + base.encode("utf-16-le"))
    return value or 0x20200927


cases = [(0, "kernel64"), (7340032, "kernel64"), (1, "a"), (4096, "efi/boot/libutil.c32"),
         (4096, "libutil.c32"), (123456, "zm_other.b64"), (0xFFFFFFFF, "zfstui64"),
         (512, "dir\\sub\\lzfsbase.bin"), (3, "Z"), (65536, "x.y.z")]
with open(sys.argv[1], "w") as f:
    for size, name in cases:
        f.write("%u %016x %s\n" % (size, key(size, name), name))
