#!/usr/bin/env python3
"""Judges the images that the FAT recognizer test relabelled.

Usage: check-relabeled-images.py FOLDER

FOLDER/manifest.txt has one line per image, "NAME <tab> LABEL" (the label
given to setLabel); FOLDER/NAME.img is the relabelled copy. FAT images must
pass fsck.fat -n and fatlabel must print the label's first 11 bytes; exFAT
images must pass fsck.exfat -n and exfatlabel must print its first 11
characters.
"""
import os
import re
import subprocess
import sys


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=120,
                          env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))


def main():
    folder = sys.argv[1]
    failures = []
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not rows:
        sys.exit("the manifest lists no image")
    for name, label in rows:
        image = os.path.join(folder, name + ".img")
        with open(image, "rb") as f:
            exfat = f.read(11)[3:11] == b"EXFAT   "
        want = label[:11]
        if exfat:
            check = run(["fsck.exfat", "-n", image])
            m = re.search(r"^label: (.*)$", run(["exfatlabel", image]).stdout, re.M)
            got = m.group(1) if m else None
        else:
            check = run(["fsck.fat", "-n", image])
            got = run(["fatlabel", image]).stdout.rstrip("\n").rstrip(" ")
            want = want.rstrip(" ")
        if check.returncode != 0:
            failures.append(f"{name}: {check.args[0]} exits {check.returncode}:\n"
                            f"{check.stdout}{check.stderr}")
        if got != want:
            failures.append(f"{name}: the tools read the label {got!r}, setLabel was given "
                            f"{want!r}")
        os.remove(image)
    for failure in failures:
        print(failure)
    print(f"{len(rows) - len(set(f.split(':')[0] for f in failures))} passed, "
          f"{len(set(f.split(':')[0] for f in failures))} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
