#!/usr/bin/env python3
"""The registry side of the configuration storage tests, run in the test prefix.

  cfg-registry.py prepare DIR   imports DIR/import.reg (written here, UTF-16
                                with a byte-order mark, as regedit writes it)
                                below HKCU\\Software\\svmediacreator-tests\\
                                cfgstore-import, and writes DIR/import.txt
                                (what a storage must load from it) and
                                DIR/export.txt (what the test is to save)
  cfg-registry.py check DIR     reads the key the test saved with
                                `wine reg query` and `wine reg export` and
                                compares every value with export.txt; then
                                deletes both keys

Record lines: VALUEKEY REGTYPE DATA (VALUEKEY and DATA in hex, "-" empty);
export.txt lines: VALUEKEY CFGTYPE DATA REGTYPE REGDATA.
"""
import os
import struct
import subprocess
import sys

BASE = r"HKEY_CURRENT_USER\Software\svmediacreator-tests"
IMPORT_KEY = BASE + r"\cfgstore-import"
EXPORT_KEY = BASE + r"\cfgstore-export"


def field(data):
    return data.hex() if data else "-"


def unfield(text):
    return b"" if text == "-" else bytes.fromhex(text)


def wine(*args, check=True):
    return subprocess.run(["wine"] + list(args), check=check, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)


def reg_hex(data):
    return ",".join("%02x" % b for b in data)


def text_value(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


IMPORTS = [
    # value key, registry type, data as the registry holds it, .reg form
    ("text", "REG_SZ", "Grüße 日本".encode("utf-16-le") + b"\0\0"),
    ("number", "REG_DWORD", struct.pack("<I", 42)),
    ("big", "REG_QWORD", struct.pack("<Q", 0x0123456789ABCDEF)),
    ("blob", "REG_BINARY", bytes([0, 1, 2, 0xFE, 0xFF])),
    ("sub/deeper\\leaf", "REG_SZ", "x".encode("utf-16-le") + b"\0\0"),
]

EXPORTS = [
    # value key, store type, value, registry type, registry data
    ("binary", 0, bytes([9, 8, 7, 0, 0xFF]), "REG_BINARY", bytes([9, 8, 7, 0, 0xFF])),
    ("u4", 16, struct.pack("<I", 0xDEADBEEF), "REG_DWORD", struct.pack("<I", 0xDEADBEEF)),
    ("u5", 16, bytes([1, 2, 3, 4, 5]), "REG_QWORD", bytes([1, 2, 3, 4, 5, 0, 0, 0])),
    ("s1", 17, bytes([0x80]), "REG_DWORD", struct.pack("<i", -128)),
    ("s6", 17, bytes([1, 0, 0, 0, 0, 0x80]), "REG_QWORD",
     struct.pack("<q", -(0x800000000000) + 1)),
    ("ansi", 32, b"plain text", "REG_SZ", "plain text".encode("utf-16-le") + b"\0\0"),
    ("wide", 33, "Grüße 日本 \"q\"".encode("utf-16-le"), "REG_SZ",
     "Grüße 日本 \"q\"".encode("utf-16-le") + b"\0\0"),
    ("nested/key\\value", 32, b"deep", "REG_SZ", "deep".encode("utf-16-le") + b"\0\0"),
]


def split(value_key):
    cut = max(value_key.rfind("\\"), value_key.rfind("/"))
    if cut < 0:
        return "", value_key
    # What lies before the last separator is one key path, a "/" in it kept.
    return "\\" + value_key[:cut], value_key[cut + 1:]


def prepare(folder):
    os.makedirs(folder, exist_ok=True)
    wine("reg", "delete", IMPORT_KEY, "/f", check=False)
    wine("reg", "delete", EXPORT_KEY, "/f", check=False)
    sections = {}
    for key, kind, data in IMPORTS:
        sub, name = split(key)
        if kind == "REG_SZ":
            form = text_value(data[:-2].decode("utf-16-le"))
        elif kind == "REG_DWORD":
            form = "dword:%08x" % struct.unpack("<I", data)[0]
        elif kind == "REG_QWORD":
            form = "hex(b):" + reg_hex(data)
        else:
            form = "hex:" + reg_hex(data)
        sections.setdefault(IMPORT_KEY + sub, []).append('"%s"=%s' % (name, form))
    lines = ["Windows Registry Editor Version 5.00", ""]
    for section, values in sections.items():
        lines += ["[%s]" % section] + values + [""]
    path = os.path.join(folder, "import.reg")
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
    wine("reg", "import", path)
    with open(os.path.join(folder, "import.txt"), "w") as f:
        for key, kind, data in IMPORTS:
            f.write("%s %s %s\n" % (key.encode().hex(), kind, field(data)))
    with open(os.path.join(folder, "export.txt"), "w") as f:
        for key, kind, data, reg_kind, reg_data in EXPORTS:
            f.write("%s %d %s %s %s\n" % (key.encode().hex(), kind, field(data), reg_kind,
                                          field(reg_data)))


def parse_export(path):
    """Values of a regedit export: {(section, name): (type, bytes)}."""
    raw = open(path, "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode()
    text = text.replace("\\\r\n", "").replace("\\\n", "")
    values = {}
    section = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1]
            continue
        if not line.startswith('"'):
            continue
        i, name = 1, ""
        while line[i] != '"':
            if line[i] == "\\":
                i += 1
            name += line[i]
            i += 1
        rest = line[i + 2:]
        if rest.startswith('"'):
            body, j = "", 1
            while rest[j] != '"':
                if rest[j] == "\\":
                    j += 1
                body += rest[j]
                j += 1
            values[(section, name)] = ("REG_SZ", body.encode("utf-16-le") + b"\0\0")
        elif rest.startswith("dword:"):
            values[(section, name)] = ("REG_DWORD", struct.pack("<I", int(rest[6:], 16)))
        elif rest.startswith("hex(b):"):
            values[(section, name)] = ("REG_QWORD", bytes.fromhex(rest[7:].replace(",", "")))
        elif rest.startswith("hex:"):
            values[(section, name)] = ("REG_BINARY", bytes.fromhex(rest[4:].replace(",", "")))
        else:
            values[(section, name)] = ("other", rest.encode())
    return values


def parse_query(output):
    """Names and types from `reg query /s`: {(key, name): (type, text)}."""
    found = {}
    key = None
    for line in output.decode("latin-1").splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
        elif line.startswith("    ") and key:
            parts = line.strip().split(None, 2)
            if len(parts) >= 2:
                found[(key, parts[0])] = (parts[1], parts[2] if len(parts) > 2 else "")
    return found


def check(folder):
    failures = []
    query = wine("reg", "query", EXPORT_KEY, "/s").stdout
    listed = parse_query(query)
    export_path = os.path.join(folder, "exported.reg")
    wine("reg", "export", EXPORT_KEY, export_path, "/y")
    exported = parse_export(export_path)
    for line in open(os.path.join(folder, "export.txt")):
        key_hex, _, _, reg_kind, reg_data = line.split()
        sub, name = split(bytes.fromhex(key_hex).decode())
        section = EXPORT_KEY + sub
        want = unfield(reg_data)
        kind, text = listed.get((section, name), (None, None))
        if kind != reg_kind:
            failures.append("%s\\%s: reg query type %s, expected %s" % (section, name, kind,
                                                                          reg_kind))
        elif reg_kind == "REG_DWORD" and int(text, 16) != struct.unpack("<I", want)[0]:
            failures.append("%s\\%s: reg query %s" % (section, name, text))
        elif reg_kind == "REG_QWORD" and text != "(null)" and \
                int(text, 16) != struct.unpack("<Q", want)[0]:
            # Wine 8's reg query prints "(null)" for every REG_QWORD; the
            # export below still shows its bytes.
            failures.append("%s\\%s: reg query %s" % (section, name, text))
        elif reg_kind == "REG_BINARY" and bytes.fromhex(text) != want:
            failures.append("%s\\%s: reg query %s" % (section, name, text))
        got = exported.get((section, name))
        if got != (reg_kind, want):
            failures.append("%s\\%s: exported %r, expected %r" % (section, name, got,
                                                                 (reg_kind, want)))
    expected_names = {split(bytes.fromhex(l.split()[0]).decode()) for l in
                      open(os.path.join(folder, "export.txt"))}
    for section, name in exported:
        if (section[len(EXPORT_KEY):], name) not in expected_names:
            failures.append("unexpected value %s\\%s" % (section, name))
    wine("reg", "delete", IMPORT_KEY, "/f", check=False)
    wine("reg", "delete", EXPORT_KEY, "/f", check=False)
    for failure in failures:
        print(failure)
    print("%d registry values checked, %d failures" % (len(expected_names), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2]))
