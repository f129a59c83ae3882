#!/usr/bin/env python3
"""Writes MD5 reference digests computed by Python's hashlib for the MD5 tests.

Records: "data HEX" (300 random bytes), "prefix LENGTH DIGEST" for every
prefix of the data, "text HEX DIGEST" for the RFC 1321 test-suite messages and
"long DIGEST" for the pattern described in the test.
"""
import hashlib
import os
import sys

out = sys.argv[1]
data = os.urandom(300)
lines = ["data " + data.hex()]
for n in range(0, 301):
    lines.append("prefix %d %s" % (n, hashlib.md5(data[:n]).hexdigest()))
# The messages of the RFC 1321 test suite (appendix A.5).
for text in ["", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
             "1234567890" * 8]:
    raw = text.encode()
    lines.append("text %s %s" % (raw.hex() if raw else "-", hashlib.md5(raw).hexdigest()))
# Same pattern as longPattern() in the test.
pattern = bytes((i * 31 + (i >> 9)) & 0xFF for i in range(200003))
lines.append("long " + hashlib.md5(pattern).hexdigest())
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
