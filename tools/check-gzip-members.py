#!/usr/bin/env python3
"""Checks the gzip members that the gzip writer test left in the test data
folder: each must pass `gzip -t` and decompress, as exactly one member, to the
input stored beside it.

Usage: check-gzip-members.py DATA_DIR (reads DATA_DIR/gzip_members.txt, one
member name per line; NAME.gz is the member, NAME.bin its input).
"""
import gzip
import os
import subprocess
import sys
import zlib

folder = sys.argv[1]
with open(os.path.join(folder, "gzip_members.txt")) as f:
    names = [line.strip() for line in f if line.strip()]
if not names:
    sys.exit("no members listed")

failures = 0
for name in names:
    member = os.path.join(folder, name + ".gz")
    with open(os.path.join(folder, name + ".bin"), "rb") as f:
        expected = f.read()
    with open(member, "rb") as f:
        packed = f.read()
    test = subprocess.run(["gzip", "-t", member], capture_output=True, text=True)
    problems = []
    if test.returncode != 0:
        problems.append("gzip -t: " + (test.stderr.strip() or "exit %d" % test.returncode))
    try:
        if gzip.decompress(packed) != expected:
            problems.append("content differs from the input")
        single = zlib.decompressobj(wbits=31)
        single.decompress(packed)
        if not single.eof or single.unused_data:
            problems.append("not exactly one member")
    except (OSError, EOFError, zlib.error) as e:
        problems.append("python gzip: %s" % e)
    print("%s: %d bytes -> %d bytes: %s" % (name, len(expected), len(packed),
                                            "; ".join(problems) or "ok"))
    failures += bool(problems)
sys.exit(1 if failures else 0)
