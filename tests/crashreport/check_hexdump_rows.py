#!/usr/bin/env python3
"""Checks the crash report's hex dumps against rows rendered here.

Usage: check_hexdump_rows.py DUMPS

DUMPS holds cases written by the crash report test: "CASE address length
indent", the dumped bytes in hexadecimal, the dump's text (CR LF lines) and
"END". Each row is rendered again with Python's formatting: the indent, the
address as 8 upper-case hexadecimal digits and a blank, 16 columns of two
upper-case digits and a blank (three blanks past the end), 16 characters
(the byte itself for 0x21-0x7A, '?' otherwise, a blank past the end).
"""
import sys


def render(address, data, indent):
    rows = []
    for start in range(0, len(data), 16):
        chunk = data[start:start + 16]
        hexes = "".join(f"{b:02X} " for b in chunk) + "   " * (16 - len(chunk))
        chars = "".join(chr(b) if 0x21 <= b <= 0x7A else "?" for b in chunk)
        chars += " " * (16 - len(chunk))
        rows.append(" " * indent + f"{address + start:08X} " + hexes + chars + "\r\n")
    return "".join(rows)


def main():
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("latin-1")
    cases = 0
    failures = 0
    position = 0
    while True:
        start = text.find("CASE ", position)
        if start < 0:
            break
        header_end = text.index("\n", start)
        _, address, length, indent = text[start:header_end].split()
        bytes_end = text.index("\n", header_end + 1)
        data = bytes.fromhex(text[header_end + 1:bytes_end])
        end = text.index("END\n", bytes_end + 1)
        dump = text[bytes_end + 1:end]
        if len(data) != int(length):
            raise SystemExit(f"case {cases}: {len(data)} bytes listed for length {length}")
        expected = render(int(address, 16), data, int(indent))
        if dump != expected:
            failures += 1
            print(f"case {cases} (length {length}, indent {indent}) differs:")
            print("  got:     ", repr(dump[:400]))
            print("  expected:", repr(expected[:400]))
        cases += 1
        position = end + 4
    if cases < 10:
        raise SystemExit(f"only {cases} cases found")
    if failures:
        raise SystemExit(f"{failures} of {cases} dumps differ")
    print(f"{cases} dumps match")


main()
