#!/usr/bin/env python3
"""Images for the sector I/O tests, and the Linux-side judgement of what the
tests wrote into them.

Usage:
  sector-images.py prepare FOLDER            image files and their write lists
  sector-images.py link FOLDER PREFIX LETTER  drive LETTER of the Wine PREFIX:
                                              LETTER: to a folder, LETTER:: to
                                              FOLDER/drive-LETTER.img
  sector-images.py unlink PREFIX LETTER       removes both links
  sector-images.py check FOLDER NAME...       judges the images NAME

Every image NAME.img is made from a seed of its own; NAME-writes.txt lists
the writes a test makes into it, one "OFFSET PATCHFILE" per line, the patch
bytes in PATCHFILE beside it. The check rebuilds each image from its seed,
applies the writes in order and compares byte for byte: every byte outside
the writes (the rest of each partial sector included) must be unchanged.
An image without a write list must come back unchanged.
"""

import os
import random
import shutil
import sys

# name: (seed, size in bytes, writes as (offset, length)); offsets and
# lengths cover partial heads and tails, whole sectors, runs of more than
# one 255-sector piece and the last sector of the device.
SECTOR = 512
IMAGES = {
    # A file image whose size is not a whole number of sectors.
    "file": (2116, 700 * SECTOR + 100, [
        (0, 512), (5, 10), (1000, 3000), (513 * 3, 511), (4096, 300 * SECTOR + 17),
        (699 * SECTOR, SECTOR), (699 * SECTOR + 500, 12), (200 * SECTOR + 511, 2),
    ]),
    # Opened read-only by the file test: must stay as it was.
    "readonly": (2117, 64 * SECTOR, None),
    # The image behind drive P: for the volume test.
    "drive-p": (2118, 2048 * SECTOR, [
        (0, SECTOR), (SECTOR * 10 + 7, 1500), (SECTOR * 1000, SECTOR * 260), (2047 * SECTOR, SECTOR),
    ]),
}


def original(name):
    seed, size, _ = IMAGES[name]
    return bytearray(random.Random(seed).randbytes(size))


def patch_bytes(name, index, length):
    return random.Random(f"{name}/{index}").randbytes(length)


def prepare(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, (_, _, writes) in IMAGES.items():
        with open(os.path.join(folder, name + ".img"), "wb") as f:
            f.write(original(name))
        if writes is None:
            continue
        lines = []
        for index, (offset, length) in enumerate(writes):
            patch = f"{name}-patch{index}.bin"
            with open(os.path.join(folder, patch), "wb") as f:
                f.write(patch_bytes(name, index, length))
            lines.append(f"{offset} {patch}\n")
        with open(os.path.join(folder, name + "-writes.txt"), "w") as f:
            f.writelines(lines)


def drive_links(prefix, letter):
    devices = os.path.join(prefix, "dosdevices")
    return os.path.join(devices, letter.lower() + ":"), os.path.join(devices, letter.lower() + "::")


def unlink(prefix, letter):
    for link in drive_links(prefix, letter):
        if os.path.islink(link) or os.path.exists(link):
            os.remove(link)


def link(folder, prefix, letter):
    unlink(prefix, letter)
    root = os.path.join(folder, f"drive-{letter.lower()}.root")
    os.makedirs(root, exist_ok=True)
    folder_link, device_link = drive_links(prefix, letter)
    os.symlink(os.path.abspath(root), folder_link)
    os.symlink(os.path.abspath(os.path.join(folder, f"drive-{letter.lower()}.img")), device_link)


def check(folder, names):
    failures = []
    for name in names:
        expected = original(name)
        writes = IMAGES[name][2] or []
        for index, (offset, length) in enumerate(writes):
            expected[offset:offset + length] = patch_bytes(name, index, length)
        path = os.path.join(folder, name + ".img")
        with open(path, "rb") as f:
            actual = f.read()
        if len(actual) != len(expected):
            failures.append(f"{name}: {len(actual)} bytes, expected {len(expected)}")
            continue
        if actual != bytes(expected):
            first = next(i for i in range(len(actual)) if actual[i] != expected[i])
            failures.append(f"{name}: first differing byte at offset {first} "
                            f"(sector {first // SECTOR}, byte {first % SECTOR})")
            continue
        print(f"{name}: {len(actual)} bytes as expected after {len(writes)} writes")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "prepare":
        prepare(argv[2])
        return 0
    if len(argv) == 5 and argv[1] == "link":
        link(argv[2], argv[3], argv[4])
        return 0
    if len(argv) == 4 and argv[1] == "unlink":
        unlink(argv[2], argv[3])
        return 0
    if len(argv) >= 4 and argv[1] == "check":
        return check(argv[2], argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
