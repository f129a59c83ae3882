#!/usr/bin/env python3
"""Reference data for the configuration store tests, written by Python alone.

Usage: gen-cfg-reference.py OUTDIR

OUTDIR/cfg_cases.txt, one record per line ("-" is an empty field):
  hash KEY BUCKETS HASH        XOR of the key's whole little-endian 32-bit
                               words modulo BUCKETS (KEY in hex)
  unsigned TEXT BYTES          TEXT read as an unsigned integer: 4 bytes
                               below 0xFFFFFFFF, else 8 (little-endian)
  signed TEXT BYTES            TEXT read as a signed integer: 4 bytes within
                               the 32-bit range, else 8
  base64 TEXT BYTES            Base64 TEXT (hex) with foreign characters
                               and a '=' tail, decoded by the base64 module
  leb128 VALUE BYTES           unsigned LEB128 of VALUE
  decimal TYPE BYTES TEXT      the decimal text of a 1-8 byte integer, type
                               16 zero-extended, 17 sign-extended
  golden KEY TYPE VALUE DEFAULT   the values behind the golden files, in the
                               order they are set
OUTDIR/golden.cfg              those values in the text format (separator
                               '=', quote '"', line ends LF and CR, comments
                               '#' and ';'), in the table's order
OUTDIR/golden.bin              the same in the binary format
"""
import base64
import os
import random
import struct
import sys

BUCKETS = 1229  # buckets of a table made for no expected items
SEP, QUOTE, LF, CR, C1, C2 = 0x3D, 0x22, 0x0A, 0x0D, 0x23, 0x3B


def field(data):
    return data.hex() if data else "-"


def key_hash(key, buckets):
    h = 0
    for i in range(0, len(key) - 3, 4):
        h ^= struct.unpack_from("<I", key, i)[0]
    return h % buckets


def leb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def quoted(data, is_key):
    """The key or value text, between quotes when plain bytes cannot carry it."""
    need = bool(data) and (data[0] == QUOTE or (is_key and data[0] in (C1, C2)) or any(
        b <= 0x20 or (not is_key and b >= 0x80) for b in data))
    if not need:
        return bytes(data)
    out = bytearray([QUOTE])
    for b in data:
        if b == LF:
            out += b"\\n"
        elif b == CR:
            out += b"\\r"
        elif b == 0x5C:
            out += b"\\\\"
        elif b == QUOTE:
            out += bytes([QUOTE, QUOTE])
        elif b <= 0x03:
            out += b"\\x%02x" % b
        else:
            out.append(b)
    out.append(QUOTE)
    return bytes(out)


def escaped(data):
    table = {LF: 0x01, CR: 0x02, SEP: 0x03}
    return bytes(table.get(b, b) for b in data)


def value_text(kind, data):
    if kind == 0:
        return base64.b64encode(data)
    if kind in (16, 17):
        if not 1 <= len(data) <= 8:
            return b""
        return str(int.from_bytes(data, "little", signed=(kind == 17))).encode()
    if kind == 32:
        return quoted(data, False)
    if kind == 33:
        return quoted(data.decode("utf-16-le").encode("utf-8"), False)
    return b""


def table_order(entries):
    """Bucket by bucket; in a bucket the key set last comes first."""
    indexed = list(enumerate(entries))
    indexed.sort(key=lambda item: (key_hash(item[1][0], BUCKETS), -item[0]))
    return [entry for _, entry in indexed]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(2112)
    lines = []

    for _ in range(300):
        key = bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 41)))
        for buckets in (BUCKETS, 17, 2459, 1):
            lines.append("hash %s %d %d" % (key.hex(), buckets, key_hash(key, buckets)))

    numbers = [0, 1, 7, 255, 65535, 2**31 - 1, 2**31, 2**32 - 2, 2**32 - 1, 2**32,
               2**63 - 1, 2**63, 2**64 - 1] + [rng.randrange(2**64) for _ in range(40)]
    for n in numbers:
        width = 4 if n < 0xFFFFFFFF else 8
        lines.append("unsigned %d %s" % (n, n.to_bytes(width, "little").hex()))
    signed = [0, 1, -1, -128, 2**31 - 1, -2**31, 2**31, -2**31 - 1, 2**63 - 1, -2**63] + [
        rng.randrange(-2**63, 2**63) for _ in range(40)]
    for n in signed:
        width = 4 if -2**31 <= n < 2**31 else 8
        lines.append("signed %d %s" % (n, n.to_bytes(width, "little", signed=True).hex()))

    for n in list(range(0, 20)) + [rng.randrange(20, 400) for _ in range(30)]:
        data = bytes(rng.randrange(256) for _ in range(n))
        text = bytearray(base64.b64encode(data))
        # Foreign characters anywhere are skipped; after the first '=' nothing counts.
        for _ in range(rng.randrange(0, 6)):
            text.insert(rng.randrange(len(text) + 1), rng.choice(b" \r\n\t*.!"))
        if b"=" in text:
            text += b"QUJD"
        if not text:
            continue
        decoded = base64.b64decode(bytes(c for c in text.split(b"=")[0]
                                         if c in b"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                  b"abcdefghijklmnopqrstuvwxyz0123456789+/")
                                   + b"===", validate=False) if data else b""
        assert decoded == data
        lines.append("base64 %s %s" % (field(bytes(text)), field(data)))

    for v in [0, 1, 127, 128, 200, 255, 16383, 16384, 2**21, 2**28, 2**32 - 1] + [
            rng.randrange(2**32) for _ in range(20)]:
        lines.append("leb128 %d %s" % (v, leb128(v).hex()))

    for _ in range(60):
        width = rng.randrange(1, 9)
        data = bytes(rng.randrange(256) for _ in range(width))
        for kind in (16, 17):
            lines.append("decimal %d %s %d" % (kind, data.hex(),
                                               int.from_bytes(data, "little", signed=(kind == 17))))
    for kind, data in ((16, b"\xff" * 8), (17, b"\xff" * 8), (17, b"\x80"), (16, b"\x80")):
        lines.append("decimal %d %s %d" % (kind, data.hex(),
                                           int.from_bytes(data, "little", signed=(kind == 17))))

    printable = bytes(range(0x20, 0x7F))
    long_text = bytes(rng.choice(printable) for _ in range(5000))
    entries = [
        (b"plain", 32, b"value", b""),
        (b" blank key", 32, b"  two words ", b""),
        (b"quotes", 32, b'a"b\n', b""),
        (b"quoted", 32, b'"already quoted"', b""),
        (b"controls", 32, b"x\x01y\x02z\x03", b""),
        (b"eq=key", 32, b"a=b", b""),
        (b"#hash", 32, b"not a comment", b""),
        (b";semi", 32, b"v", b""),
        (b"back\\slash", 32, b"c:\\path\\x41", b""),
        (b"hexlike", 32, b" \\x41", b""),
        (b"crlf", 32, b"line1\r\nline2", b""),
        (b"trail", 32, b"trailing  ", b""),
        (b"tab", 32, b"\tlead tab", b""),
        (b"sep", 32, b"=", b""),
        (b"long", 32, long_text, b""),
        (b"wide", 33, "Grüße 日本 😀 \"q\"".encode("utf-16-le"), b""),
        ("ключ".encode(), 32, "значение".encode(), b""),
        (b"bin", 0, bytes(rng.randrange(256) for _ in range(301)), b""),
        (b"bin2", 0, b"\x00\x01\x02\x03=\n", b""),
        (b"u8", 16, b"\xff" * 8, b""),
        (b"s8", 17, b"\xff" * 8, b""),
        (b"s1", 17, b"\x80", b""),
        (b"u1", 16, b"\x80", b""),
        (b"u5", 16, b"\x01\x02\x03\x04\x05", b""),
        (b"s4", 17, struct.pack("<i", -123456), b""),
        (b"a", 32, b"one", b""),
        (b"ab", 32, b"two", b""),
        (b"abc", 32, b"three", b""),
        (b"same as default", 32, b"dflt", b"dflt"),
        (b"differs", 32, b"now", b"before"),
    ]
    for key, kind, value, default in entries:
        lines.append("golden %s %d %s %s" % (key.hex(), kind, field(value), field(default)))

    text = bytearray()
    binary = bytearray()
    for key, kind, value, default in table_order(entries):
        if not value or value == default:
            continue
        text += escaped(quoted(key, True)) + bytes([SEP]) + escaped(value_text(kind, value))
        text.append(LF)
        binary += struct.pack("<II", len(key), len(value)) + key + value

    with open(os.path.join(out, "cfg_cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "golden.cfg"), "wb") as f:
        f.write(text)
    with open(os.path.join(out, "golden.bin"), "wb") as f:
        f.write(binary)


main()
