#!/usr/bin/env python3
"""Writes reference texts made by Python's base64, uuid and bytes.hex for the
binary-to-text coding tests. "-" stands for an empty field.

Records:
  alphabet STANDARD URLSAFE          the 64 characters of each alphabet
  b64 INPUT STD URL STD_NOPAD URL_NOPAD
  hex INPUT LOWER UPPER
  guid BYTES TEXT TEXT_SWAPPED BYTES_SWAPPED
      TEXT: uuid.UUID(bytes=BYTES); TEXT_SWAPPED: uuid.UUID(bytes_le=BYTES),
      the text of the in-memory GUID; BYTES_SWAPPED: that UUID's big-endian bytes
  group TEXT32 GROUPED               groups of 6, 4, 4, 4, 4, 4, 6 joined by '-'
"""
import base64
import os
import random
import string
import sys
import uuid


def field(s):
    return s if s else "-"


out = sys.argv[1]
rng = random.Random(os.urandom(8))
lines = []
# The alphabets as the base64 module encodes the values 0-63.
values = bytes(range(64))
bits = "".join(format(v, "06b") for v in values)
packed = int(bits, 2).to_bytes(48, "big")
lines.append("alphabet %s %s" % (base64.b64encode(packed).decode(),
                                 base64.urlsafe_b64encode(packed).decode()))

lengths = list(range(0, 65)) + [rng.randrange(0, 65) for _ in range(100)]
for n in lengths:
    data = bytes(rng.randrange(256) for _ in range(n))
    s = base64.b64encode(data).decode()
    u = base64.urlsafe_b64encode(data).decode()
    lines.append("b64 %s %s %s %s %s" % (field(data.hex()), field(s), field(u),
                                         field(s.rstrip("=")), field(u.rstrip("="))))
for n in range(0, 41):
    data = bytes(rng.randrange(256) for _ in range(n))
    lines.append("hex %s %s %s" % (field(data.hex()), field(data.hex()), field(data.hex().upper())))
for _ in range(64):
    raw = bytes(rng.randrange(256) for _ in range(16))
    le = uuid.UUID(bytes_le=raw)
    lines.append("guid %s %s %s %s" % (raw.hex(), str(uuid.UUID(bytes=raw)), str(le), le.bytes.hex()))
chars = string.ascii_letters + string.digits + "!#$%&()*+,.:;<>?@[]^_{|}~"
for _ in range(32):
    text = "".join(rng.choice(chars) for _ in range(32))
    cuts = [0, 6, 10, 14, 18, 22, 26, 32]
    grouped = "-".join(text[cuts[i]:cuts[i + 1]] for i in range(7))
    lines.append("group %s %s" % (text, grouped))
with open(out, "w") as f:
    f.write("\n".join(lines) + "\n")
