#!/usr/bin/env python3
"""Writes SHA reference digests computed by Python's hashlib for the SHA tests.

Records: "cpu_sha 0|1" (whether the host processor reports the SHA
instructions, from /proc/cpuinfo), "cpu_vendor NAME", "data HEX" (the test input), then per
variant "VARIANT LENGTH DIGEST" for every prefix of the data, "abc VARIANT
DIGEST" and "long VARIANT DIGEST" for the pattern described in the test.
"""
import hashlib
import os
import sys

VARIANTS = ["sha1", "sha224", "sha256", "sha384", "sha512", "sha512_224", "sha512_256"]

out = sys.argv[1]
with open("/proc/cpuinfo") as f:
    flags = set()
    vendor = "unknown"
    for line in f:
        if line.startswith("flags"):
            flags.update(line.split(":", 1)[1].split())
        elif line.startswith("vendor_id"):
            vendor = line.split(":", 1)[1].strip()
lines = ["cpu_sha %d" % ("sha_ni" in flags), "cpu_vendor " + vendor]
data = os.urandom(300)
lines.append("data " + data.hex())
# Same pattern as longPattern() in the test.
pattern = bytes((i * 31 + (i >> 9)) & 0xFF for i in range(200003))
for v in VARIANTS:
    for n in range(0, 301):
        lines.append("%s %d %s" % (v, n, hashlib.new(v, data[:n]).hexdigest()))
    lines.append("abc %s %s" % (v, hashlib.new(v, b"abc").hexdigest()))
    lines.append("long %s %s" % (v, hashlib.new(v, pattern).hexdigest()))
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
