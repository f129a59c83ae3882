#!/usr/bin/env python3
"""Judges the NTFS copies that the recognizer test relabelled.

Usage: check-ntfs-relabel.py FOLDER

FOLDER/manifest.txt has one line per image, "NAME <tab> OLD <tab> NEW": the
name the volume had and the text given to setLabel; FOLDER/NAME.img is the
relabelled copy. The new name keeps at most as many UTF-16 units as the old
one had (a surrogate pair is never split). Each copy must pass ntfsfix -n
(which compares $MFT with $MFTMirr), mount for ntfsinfo and ntfsls, and
ntfslabel must print the expected name.
"""
import os
import subprocess
import sys


def run(args):
    return subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=120,
                          env=dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8"))


def expected_name(old, new):
    room = len(old.encode("utf-16-le")) // 2
    kept = ""
    for ch in new:
        units = len(ch.encode("utf-16-le")) // 2
        if units > room:
            break
        kept += ch
        room -= units
    return kept


def main():
    folder = sys.argv[1]
    failures = []
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not rows:
        sys.exit("the manifest lists no image")
    for name, old, new in rows:
        image = os.path.join(folder, name + ".img")
        want = expected_name(old, new)
        tools = (["ntfsfix", "-n", image], ["ntfsinfo", "-m", image],
                 ["ntfsls", "-a", "-s", image])
        for tool in tools:
            check = run(tool)
            if check.returncode != 0:
                failures.append(f"{name}: {' '.join(tool[:2])} exits {check.returncode}:\n"
                                f"{check.stdout}{check.stderr}")
        if "$MFTMirr" not in run(["ntfsls", "-a", "-s", image]).stdout:
            failures.append(f"{name}: ntfsls does not list the root's system files")
        got = run(["ntfslabel", image]).stdout.rstrip("\n")
        if got != want:
            failures.append(f"{name}: ntfslabel reads {got!r}, expected {want!r} "
                            f"(from {old!r} set to {new!r})")
        os.remove(image)
    for failure in failures:
        print(failure)
    failed = len(set(f.split(":")[0] for f in failures))
    print(f"{len(rows) - failed} passed, {failed} failed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
