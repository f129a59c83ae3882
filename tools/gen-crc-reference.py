#!/usr/bin/env python3
"""Writes CRC-32 reference values computed by Python's zlib for the CRC tests.

Records: "data HEX" (the test input), "crc32 LENGTH VALUE" for every prefix of
it, "byte VALUE CRC" for every single byte.
"""
import os
import sys
import zlib

out = sys.argv[1]
data = os.urandom(308)
lines = ["data " + data.hex()]
for n in range(0, 301):
    lines.append("crc32 %d %08x" % (n, zlib.crc32(data[:n])))
for b in range(256):
    lines.append("byte %d %08x" % (b, zlib.crc32(bytes([b]))))
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
