#!/usr/bin/env python3
"""Judges what the minidump test wrote, with readers of its own.

Usage: check-minidumps.py FOLDER

- fivebit_cases.txt: each line "HEX TEXT" (line breaks shown as <CR><LF>);
  the text is decoded here and must give the bytes, in lines of 80, then 78.
- dumptext_cases.txt names NAME.report / NAME.bytes pairs: the dump text
  between its markers is decoded, its counts line checked, the gzip member
  tested by `gzip -t`, unpacked by `gzip -dc` and by Python's gzip, and
  compared with the bytes.
- victim-MODE/: the crashing program's kept dump and temporary dump are read
  as minidumps (header, stream directory, exception stream: code, thread,
  for the access violation the write flag and address); the kept dump's
  name is the local time of the dump's own time stamp; the report's dump
  text unpacks to the temporary dump; the temporary folder is empty.
- kinds/kindN.dmp: read as minidumps; their streams are listed (what Wine
  writes for each kind).
Prints one line per finding; exits 1 when any check failed.
"""
import gzip
import os
import re
import struct
import subprocess
import sys
import time

ALPHABET = "12346789ABCDEFGHIJKLMNPQRTUVWXYZ"
VALUE = {c: i for i, c in enumerate(ALPHABET)}
BYTES_OF_FINAL = {2: 1, 4: 2, 5: 3, 7: 4, 8: 5}
BEGIN = "\r\n[Begin of crash minidump]\r\n"
END = "\r\n[End of crash minidump]\r\n"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def decode_lines(text, where):
    """The characters of a code text whose lines are 80, then 78 long."""
    lines = text.split("\r\n")
    # A full last line is followed by its line break like every other.
    if len(lines) > 1 and lines[-1] == "":
        lines.pop()
    for i, line in enumerate(lines):
        limit = 80 if i == 0 else 78
        last = i == len(lines) - 1
        if (not last and len(line) != limit) or (last and not 0 < len(line) <= limit):
            fail(f"{where}: line {i + 1} has {len(line)} characters")
            return None
    return "".join(lines)


def decode(chars, where):
    out = bytearray()
    for start in range(0, len(chars), 8):
        group = chars[start:start + 8]
        if len(group) not in BYTES_OF_FINAL:
            fail(f"{where}: a final group of {len(group)} characters")
            return None
        value = 0
        for i, c in enumerate(group):
            if c not in VALUE:
                fail(f"{where}: {c!r} is not a code character")
                return None
            value |= VALUE[c] << (5 * i)
        n = BYTES_OF_FINAL[len(group)]
        if value >> (8 * n):
            fail(f"{where}: padding bits are not zero")
        out += (value & ((1 << (8 * n)) - 1)).to_bytes(n, "little")
    return bytes(out)


def check_fivebit_cases(folder):
    path = os.path.join(folder, "fivebit_cases.txt")
    count = 0
    with open(path) as f:
        for line in f:
            hex_bytes, shown = line.rstrip("\n").split(" ", 1)
            expected = b"" if hex_bytes == "-" else bytes.fromhex(hex_bytes)
            chars = decode_lines(shown.replace("<CR><LF>", "\r\n"), f"case {count}")
            got = decode(chars, f"case {count}") if chars is not None else None
            if got != expected:
                fail(f"fivebit case {count}: decodes to {got!r:.60}, not {expected!r:.60}")
            count += 1
    print(f"fivebit: {count} cases decoded")


def dump_text_member(report, where):
    """The gzip member carried by a report's dump text, with its counts."""
    b = report.find(BEGIN)
    e = report.find(END)
    if b < 0 or e < 0 or e < b or not report.endswith(END):
        fail(f"{where}: no dump text between the markers at the end")
        return None, None
    inner = report[b + len(BEGIN):e]
    m = re.fullmatch(r"(.*)\r\nMinidump: (\d+) bytes, gzip member: (\d+) bytes, "
                     r"code: (\d+) characters", inner, re.S)
    if not m:
        fail(f"{where}: no counts line before the end marker")
        return None, None
    chars = decode_lines(m.group(1), where)
    if chars is None:
        return None, None
    member = decode(chars, where)
    if member is None:
        return None, None
    counts = tuple(int(g) for g in m.group(2, 3, 4))
    if counts[1] != len(member):
        fail(f"{where}: the counts line says {counts[1]} gzip bytes, the text holds {len(member)}")
    if counts[2] != len(chars):
        fail(f"{where}: the counts line says {counts[2]} characters, the text has {len(chars)}")
    return member, counts[0]


def gunzip_both(member, where, scratch):
    with open(scratch, "wb") as f:
        f.write(member)
    tested = subprocess.run(["gzip", "-t", scratch], capture_output=True)
    if tested.returncode != 0:
        fail(f"{where}: gzip -t: {tested.stderr.decode().strip()}")
    unpacked = subprocess.run(["gzip", "-dc", scratch], capture_output=True)
    os.unlink(scratch)
    python = gzip.decompress(member)
    if unpacked.stdout != python:
        fail(f"{where}: gzip and Python's gzip disagree")
    return python


def check_dump_texts(folder):
    names = open(os.path.join(folder, "dumptext_cases.txt")).read().split()
    for name in names:
        report = open(os.path.join(folder, name + ".report"), "rb").read().decode("latin-1")
        expected = open(os.path.join(folder, name + ".bytes"), "rb").read()
        member, dump_bytes = dump_text_member(report, name)
        if member is None:
            continue
        got = gunzip_both(member, name, os.path.join(folder, name + ".gz"))
        if got != expected:
            fail(f"{name}: the dump text unpacks to {len(got)} other bytes")
        if dump_bytes != len(expected):
            fail(f"{name}: the counts line says {dump_bytes} dump bytes, not {len(expected)}")
    print(f"dump texts: {len(names)} decoded and unpacked")


def read_minidump(path):
    data = open(path, "rb").read()
    if data[:4] != b"MDMP":
        fail(f"{path}: no MDMP signature")
        return None
    version, streams, directory, _checksum, stamp = struct.unpack_from("<IIIII", data, 4)
    if version & 0xFFFF != 0xA793:
        fail(f"{path}: version {version:#x}")
    entries = {}
    for i in range(streams):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        entries.setdefault(kind, (size, rva))
    return {"data": data, "stamp": stamp, "streams": entries}


def check_exception(dump, code, thread, where, access):
    if 6 not in dump["streams"]:
        fail(f"{where}: no exception stream")
        return
    _size, rva = dump["streams"][6]
    data = dump["data"]
    thread_id, = struct.unpack_from("<I", data, rva)
    exc_code, _flags, _record, address, params = struct.unpack_from("<IIQQI", data, rva + 8)
    info = struct.unpack_from("<15Q", data, rva + 8 + 32)
    if exc_code != code:
        fail(f"{where}: exception code {exc_code:#x}, not {code:#x}")
    if thread_id != thread:
        fail(f"{where}: exception thread {thread_id}, not {thread}")
    if access and (params < 2 or info[0] != 1 or info[1] != 0x20):
        fail(f"{where}: the access violation is not a write at 0x20: {params} {info[:2]}")


def linux_path(windows):
    return windows[2:].replace("\\", "/") if windows[1:2] == ":" else windows


def check_victim(folder, mode, code):
    where = f"victim-{mode}"
    base = os.path.join(folder, where)
    info = dict(line.split(" ", 1) for line in
                open(os.path.join(base, "info.txt")).read().splitlines() if " " in line)
    thread = int(info["thread"])
    if int(info["code"], 16) != code:
        fail(f"{where}: the filter saw code {info['code']}")
    kept_ok, kept = info["kept"].split(" ", 1)
    if kept_ok != "1":
        fail(f"{where}: no kept dump")
        return
    kept = linux_path(kept)
    m = re.search(r"/QFSW/Victim/Crashes/minidump_(\d{8}_\d{6})\.dmp$", kept)
    if not m or not kept.startswith(base + "/docs/"):
        fail(f"{where}: kept dump {kept} is not in the crash folder below the documents")
        return
    dump = read_minidump(kept)
    if dump:
        check_exception(dump, code, thread, where + " kept", mode == "access")
        named = time.mktime(time.strptime(m.group(1), "%Y%m%d_%H%M%S"))
        if dump["stamp"] and abs(named - dump["stamp"]) > 2:
            fail(f"{where}: named {m.group(1)}, but the dump's local time is "
                 f"{time.strftime('%Y%m%d_%H%M%S', time.localtime(dump['stamp']))}")
        print(f"{where}: kept dump {os.path.basename(kept)}, streams {sorted(dump['streams'])},"
              f" time stamp {dump['stamp']}")
    temp = os.path.join(base, "temp-dump.bin")
    tdump = read_minidump(temp)
    if tdump:
        check_exception(tdump, code, thread, where + " temporary", mode == "access")
    if info["text"].strip() != "1":
        fail(f"{where}: no dump text")
    else:
        report = open(os.path.join(base, "report.txt"), "rb").read().decode("latin-1")
        member, size = dump_text_member(report, where)
        if member is not None:
            got = gunzip_both(member, where, os.path.join(base, "member.gz"))
            if got != open(temp, "rb").read():
                fail(f"{where}: the dump text does not unpack to the temporary dump")
    left = os.listdir(os.path.join(base, "temp"))
    if left:
        fail(f"{where}: left in the temporary folder: {left}")


def module_count(dump):
    if 4 not in dump["streams"]:
        return 0
    return struct.unpack_from("<I", dump["data"], dump["streams"][4][1])[0]


def list_kinds(folder):
    # The full-memory dump (kind 8) is not kept: the test measures its size.
    for kind in (2, 4, 0):
        path = os.path.join(folder, "kinds", f"kind{kind}.dmp")
        dump = read_minidump(path)
        if dump:
            memory = {k: v[0] for k, v in dump["streams"].items() if k in (5, 9)}
            print(f"kind {kind}: {len(dump['data'])} bytes, streams {sorted(dump['streams'])},"
                  f" memory stream sizes {memory}, {module_count(dump)} modules")


def main():
    folder = sys.argv[1]
    check_fivebit_cases(folder)
    check_dump_texts(folder)
    check_victim(folder, "access", 0xC0000005)
    check_victim(folder, "raise", 0xE0ABCDEF)
    list_kinds(folder)
    print(f"{len(failures)} failed" if failures else "all minidump checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
