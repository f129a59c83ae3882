#!/usr/bin/env python3
"""Reads the string table of a resource script and writes its texts for the
string-table test.

Usage: stringtable_reference.py SCRIPT OUTPUT

The script is read as UTF-8. Inside STRINGTABLE ... END, each entry is an id
and a quoted text on one line; "" in a text is a double quote and \\n, \\r,
\\t, \\\\ are a line feed, a carriage return, a tab and a backslash (any
other backslash is refused, so that a text never means something else to
windres than written). OUTPUT gets one line per entry: the id, a blank and
the text's UTF-8 bytes in hexadecimal.
"""
import re
import sys

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\"}


def decode(body, where):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c == '"':
            if body[i + 1:i + 2] != '"':
                raise SystemExit(f"{where}: lone double quote inside a text")
            out.append('"')
            i += 2
        elif c == "\\":
            e = body[i + 1:i + 2]
            if e not in ESCAPES:
                raise SystemExit(f"{where}: escape \\{e} is not one of \\n \\r \\t \\\\")
            out.append(ESCAPES[e])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def main():
    script, output = sys.argv[1:3]
    entries = {}
    inside = False
    with open(script, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = f"{script}:{number}"
            text = line.strip()
            if text.startswith("//") or not text:
                continue
            if text == "STRINGTABLE":
                inside = True
                continue
            if not inside or text == "BEGIN":
                continue
            if text == "END":
                inside = False
                continue
            m = re.fullmatch(r'(\d+)\s*,?\s*"((?:[^"]|"")*)"', text)
            if not m:
                raise SystemExit(f"{where}: not an entry of the form ID \"TEXT\": {text}")
            key = int(m.group(1))
            if key in entries:
                raise SystemExit(f"{where}: id {key} given twice")
            entries[key] = decode(m.group(2), where)
    if not entries:
        raise SystemExit(f"{script}: no string table entries")
    with open(output, "w", encoding="ascii") as f:
        for key in sorted(entries):
            f.write(f"{key} {entries[key].encode('utf-8').hex()}\n")


if __name__ == "__main__":
    main()
