#!/usr/bin/env python3
"""Checks the cpio newc archives a test program wrote against their source trees.

Usage: check-cpio-images.py FOLDER CASE...

FOLDER holds CASE.cpio and CASE.src (the tree the archive was made from) for
every case, and oemcp.txt, the code page the archive names were converted
with. Each archive is judged by GNU cpio and bsdtar (listings, extraction
compared with diff -r) and by a newc header reader of this script. Exits
non-zero with a message for every failure.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

FIRST_INODE = 0x60080
MODE_DIRECTORY = 0o40755
MODE_FILE = 0o100744
HEADER_FIELDS = ("ino", "mode", "uid", "gid", "nlink", "mtime", "filesize",
                 "devmajor", "devminor", "rdevmajor", "rdevminor", "namesize", "check")

failures = []


def fail(case, message):
    failures.append(f"{case}: {message}")


def expected_entries(source, codec):
    """name bytes -> (is directory, size, mtime, files directly inside)."""
    entries = {}
    for top, dirs, files in os.walk(source):
        rel = os.path.relpath(top, source)
        name = "." if rel == "." else rel
        entries[name.encode(codec)] = (True, 0, None, len(files))
        for f in files:
            path = os.path.join(top, f)
            st = os.stat(path)
            fname = f if rel == "." else os.path.join(rel, f)
            entries[fname.encode(codec)] = (False, st.st_size, int(st.st_mtime), 1)
    return entries


def read_newc(case, data):
    """The headers of a newc archive as dicts, checking the framing."""
    headers = []
    at = 0
    while True:
        if at + 110 > len(data):
            fail(case, f"header at {at} runs past the end ({len(data)} bytes)")
            return headers
        if data[at:at + 6] != b"070701":
            fail(case, f"no 070701 magic at {at}")
            return headers
        h = {"offset": at}
        for i, field in enumerate(HEADER_FIELDS):
            text = data[at + 6 + 8 * i:at + 14 + 8 * i]
            if not re.fullmatch(rb"[0-9A-F]{8}", text):
                fail(case, f"{field} at {at} is not 8 upper-case hex digits: {text!r}")
                return headers
            h[field] = int(text, 16)
        end = at + 110 + h["namesize"]
        if h["namesize"] == 0 or end > len(data) or data[end - 1] != 0:
            fail(case, f"name of the header at {at} is not NUL-terminated")
            return headers
        h["name"] = data[at + 110:end - 1]
        padded = (end + 3) & ~3
        if any(data[end:padded]):
            fail(case, f"name padding of {h['name']!r} is not zero")
        h["data"] = padded
        headers.append(h)
        at = padded + ((h["filesize"] + 3) & ~3)
        if h["name"] == b"TRAILER!!!":
            break
    if at != len(data):
        fail(case, f"{len(data) - at} bytes follow the trailer's padding")
    return headers


def check_headers(case, data, headers, expected, source, codec):
    if len(data) % 4:
        fail(case, f"archive length {len(data)} is not a multiple of 4")
    if not headers or headers[-1]["name"] != b"TRAILER!!!":
        fail(case, "the last entry is not TRAILER!!!")
        return
    trailer = headers[-1]
    want = {"ino": 0, "mode": 0, "nlink": 1, "mtime": 0, "filesize": 0, "devmajor": 0,
            "devminor": 0, "namesize": 11}
    for field, value in want.items():
        if trailer[field] != value:
            fail(case, f"trailer {field} is {trailer[field]}, not {value}")
    entries = headers[:-1]
    names = [h["name"] for h in entries]
    if sorted(names) != sorted(expected):
        fail(case, f"archive names {sorted(names)} differ from the source tree {sorted(expected)}")
    if names[:1] != [b"."]:
        fail(case, "the first entry is not the root directory '.'")
    seen = set()
    for number, h in enumerate(entries):
        name = h["name"]
        if h["ino"] != FIRST_INODE + number:
            fail(case, f"{name!r} has inode {h['ino']:#x}, expected {FIRST_INODE + number:#x}")
        parent = os.path.dirname(name) or b"."
        if name != b"." and parent not in seen:
            fail(case, f"{name!r} comes before the header of its directory {parent!r}")
        seen.add(name)
        for field, value in (("uid", 0), ("gid", 0), ("devmajor", 8), ("devminor", 1),
                             ("rdevmajor", 0), ("rdevminor", 0), ("check", 0)):
            if h[field] != value:
                fail(case, f"{name!r} {field} is {h[field]}, not {value}")
        if h["namesize"] != len(name) + 1:
            fail(case, f"{name!r} namesize {h['namesize']}")
        if name not in expected:
            continue
        is_dir, size, mtime, links = expected[name]
        if h["mode"] != (MODE_DIRECTORY if is_dir else MODE_FILE):
            fail(case, f"{name!r} mode {h['mode']:o}")
        if h["nlink"] != links:
            fail(case, f"{name!r} nlink {h['nlink']}, expected {links}")
        if h["filesize"] != size:
            fail(case, f"{name!r} size {h['filesize']}, expected {size}")
        if not is_dir:
            if h["mtime"] != mtime:
                fail(case, f"{name!r} mtime {h['mtime']}, source file has {mtime}")
            path = os.path.join(source, name.decode(codec))
            with open(path, "rb") as f:
                if data[h["data"]:h["data"] + size] != f.read():
                    fail(case, f"{name!r} data differ from {path}")


LISTING = re.compile(rb"^(\S+)\s+(\d+)\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\d+\s+\S+\s(.*)$")


def unescape_bsdtar(name):
    return re.sub(rb"\\([0-7]{3}|\\)",
                  lambda m: b"\\" if m.group(1) == b"\\" else bytes([int(m.group(1), 8)]), name)


def check_listing(case, tool, output, expected, unescape=None):
    listed = {}
    for line in output.splitlines():
        m = LISTING.match(line)
        if not m:
            fail(case, f"{tool}: unexpected line {line!r}")
            continue
        name = unescape(m.group(4)) if unescape else m.group(4)
        listed[name] = (m.group(1).decode(), int(m.group(2)), int(m.group(3)))
    if sorted(listed) != sorted(expected):
        fail(case, f"{tool} lists {sorted(listed)}, source tree has {sorted(expected)}")
    for name, (mode, links, size) in listed.items():
        if name not in expected:
            continue
        is_dir, want_size, _, want_links = expected[name]
        want_mode = "drwxr-xr-x" if is_dir else "-rwxr--r--"
        if (mode, links, size) != (want_mode, want_links, want_size):
            fail(case, f"{tool} lists {name!r} as {mode} {links} {size}, "
                       f"expected {want_mode} {want_links} {want_size}")


def to_utf8_names(top, codec):
    """Renames the extracted names from the archive's code page to UTF-8."""
    for parent, dirs, files in os.walk(top.encode(), topdown=False):
        for name in dirs + files:
            new = name.decode(codec).encode()
            if new != name:
                os.rename(os.path.join(parent, name), os.path.join(parent, new))


def check_extraction(case, tool, command, archive, source, codec, work):
    target = os.path.join(work, tool)
    os.mkdir(target)
    with open(archive, "rb") as stdin:
        run = subprocess.run(command + ([] if tool == "cpio" else [archive]), cwd=target,
                             stdin=stdin if tool == "cpio" else subprocess.DEVNULL,
                             capture_output=True)
    if run.returncode:
        fail(case, f"{tool} extraction failed: {run.stderr.decode(errors='replace')}")
        return
    to_utf8_names(target, codec)
    diff = subprocess.run(["diff", "-r", source, target], capture_output=True)
    if diff.returncode:
        fail(case, f"{tool} extraction differs from the source tree:\n"
                   f"{diff.stdout.decode(errors='replace')}{diff.stderr.decode(errors='replace')}")


def check_case(folder, case, codec):
    archive = os.path.join(folder, case + ".cpio")
    source = os.path.join(folder, case + ".src")
    if not os.path.isfile(archive) or not os.path.isdir(source):
        fail(case, f"missing {archive} or {source}")
        return
    with open(archive, "rb") as f:
        data = f.read()
    expected = expected_entries(source, codec)
    check_headers(case, data, read_newc(case, data), expected, source, codec)

    with open(archive, "rb") as stdin:
        run = subprocess.run(["cpio", "-itv", "--quiet"], stdin=stdin, capture_output=True)
    if run.returncode or run.stderr:
        fail(case, f"cpio -itv: exit {run.returncode}: {run.stderr.decode(errors='replace')}")
    check_listing(case, "cpio -itv", run.stdout, expected)
    run = subprocess.run(["bsdtar", "-tvf", archive], capture_output=True,
                         env=dict(os.environ, LC_ALL="C"))
    if run.returncode or run.stderr:
        fail(case, f"bsdtar -tvf: exit {run.returncode}: {run.stderr.decode(errors='replace')}")
    check_listing(case, "bsdtar -tvf", run.stdout, expected, unescape_bsdtar)

    with tempfile.TemporaryDirectory() as work:
        check_extraction(case, "cpio", ["cpio", "-idm", "--quiet"], archive, source, codec, work)
        check_extraction(case, "bsdtar", ["bsdtar", "-xf"], archive, source, codec, work)


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: check-cpio-images.py FOLDER CASE...")
    folder = os.path.abspath(sys.argv[1])
    with open(os.path.join(folder, "oemcp.txt")) as f:
        codec = "cp" + f.read().strip()
    for case in sys.argv[2:]:
        check_case(folder, case, codec)
    for message in failures:
        print("FAIL", message)
    if failures:
        sys.exit(1)
    print(f"{len(sys.argv) - 2} cpio archives agree with cpio, bsdtar and their source trees")


if __name__ == "__main__":
    main()
