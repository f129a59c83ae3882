#!/usr/bin/env python3
"""Judges the images that the in-memory image test wrote, with Debian's tools.

Usage: check-memory-images.py FOLDER

FOLDER (written by mediacreator_memoryimages_test) holds:
  zmconfig.bin, zmconfig-raid3.bin  the settings archives (gzip of a cpio newc
                                    archive with etc/solvira.cfg)
  tree.src/                         the source files of the tree images
  tree.cpio.gz, tree.cpio           cpio archives of that tree
  fat12.img, fat16.img, fat32.img   FAT images of that tree
  tree.iso                          an ISO 9660 image with Joliet names of it
  param-N.txt/.name/.bin/.number    settings kernel parameters and their inputs
The settings texts are the ones the recovery environment expects, spelled
out here, not taken from the program.
"""

import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

LANGUAGES = "lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\n"
SETTINGS = {
    "zmconfig.bin": LANGUAGES,
    "zmconfig-raid3.bin": LANGUAGES + "dmraid_mode=3\n",
}
failures = []


def fail(name, message):
    failures.append(f"{name}: {message}")


def run(args, stdin=None):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")
    return subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=env, timeout=300)


def text(result):
    return (result.stdout + result.stderr).decode("utf-8", "replace")


def gunzip(name, path):
    r = run(["gzip", "-t", path])
    if r.returncode != 0:
        fail(name, f"gzip -t exit {r.returncode}: {text(r)}")
        return None
    r = run(["gzip", "-dc", path])
    if r.returncode != 0:
        fail(name, f"gzip -dc exit {r.returncode}: {text(r)}")
        return None
    return r.stdout


def cpio_extract(name, archive, into):
    r = run(["cpio", "-id", "--no-absolute-filenames", "--quiet", "-D", into], stdin=archive)
    if r.returncode != 0:
        fail(name, f"cpio -id exit {r.returncode}: {text(r)}")
        return False
    return True


def check_settings_archive(folder, name, expected):
    path = os.path.join(folder, name)
    archive = gunzip(name, path)
    if archive is None:
        return
    r = run(["cpio", "-it", "--quiet"], stdin=archive)
    listing = r.stdout.decode().split()
    # The root comes first as ".", then the folder, then the file.
    if r.returncode != 0 or listing != [".", "etc", "etc/solvira.cfg"]:
        fail(name, f"cpio -it lists {listing} (exit {r.returncode}): {text(r)}")
    r = run(["bsdtar", "-tvf", path])
    if r.returncode != 0 or "etc/solvira.cfg" not in text(r):
        fail(name, f"bsdtar -tvf exit {r.returncode}: {text(r)}")
    work = tempfile.mkdtemp(prefix="zmconfig-")
    try:
        if cpio_extract(name, archive, work):
            with open(os.path.join(work, "etc", "solvira.cfg"), "rb") as f:
                got = f.read()
            if got != expected.encode():
                fail(name, f"etc/solvira.cfg holds {got!r}, expected {expected!r}")
            if sorted(os.listdir(work)) != ["etc"] or os.listdir(os.path.join(work, "etc")) != [
                    "solvira.cfg"]:
                fail(name, "the archive holds more than etc/solvira.cfg")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def diff_tree(name, source, extracted, tool):
    d = subprocess.run(["diff", "-r", source, extracted], capture_output=True, text=True)
    if d.returncode != 0:
        fail(name, f"{tool} tree differs from the source:\n{d.stdout}{d.stderr}")


def check_cpio_tree(folder, name, compressed):
    path = os.path.join(folder, name)
    if compressed:
        archive = gunzip(name, path)
        if archive is None:
            return
    else:
        with open(path, "rb") as f:
            archive = f.read()
    work = tempfile.mkdtemp(prefix="memcpio-")
    try:
        if cpio_extract(name, archive, work):
            diff_tree(name, os.path.join(folder, "tree.src"), work, "cpio")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_fat(folder, name, width):
    path = os.path.join(folder, name)
    r = run(["fsck.fat", "-n", "-v", path])
    out = text(r)
    if r.returncode != 0:
        fail(name, f"fsck.fat exit {r.returncode}:\n{out}")
    if f"{width} bit entries" not in out:
        fail(name, f"fsck.fat does not report {width} bit entries:\n{out}")
    if width == 12 and "18 sectors/track, 2 heads" not in out:
        fail(name, f"not the floppy geometry:\n{out}")
    work = tempfile.mkdtemp(prefix="memfat-")
    try:
        r = run(["mcopy", "-s", "-n", "-i", path, "::", work])
        if r.returncode != 0:
            fail(name, f"mcopy exit {r.returncode}: {text(r)}")
        else:
            diff_tree(name, os.path.join(folder, "tree.src"), work, "mcopy")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check_iso(folder, name):
    path = os.path.join(folder, name)
    r = run(["xorriso", "-abort_on", "NEVER", "-indev", path, "-find", "/", "-exec", "lsdl"])
    out = text(r)
    if r.returncode != 0 or "SORRY" in out or "FAILURE" in out:
        fail(name, f"xorriso exit {r.returncode}:\n{out}")
    r = run(["isoinfo", "-d", "-i", path])
    out = text(r)
    if "Volume id: ZISO" not in out or "Joliet" not in out:
        fail(name, f"isoinfo -d does not show volume ZISO with Joliet:\n{out}")
    r = run(["isoinfo", "-J", "-f", "-i", path])
    listed = set(r.stdout.decode().split())
    source = os.path.join(folder, "tree.src")
    for root, _, files in os.walk(source):
        for file in files:
            relative = "/" + os.path.relpath(os.path.join(root, file), source)
            if relative not in listed:
                fail(name, f"{relative} is not in the Joliet tree {sorted(listed)}")
                continue
            x = run(["isoinfo", "-J", "-i", path, "-x", relative])
            with open(os.path.join(root, file), "rb") as f:
                if x.stdout != f.read():
                    fail(name, f"{relative} differs from its source")


def check_parameters(folder):
    names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"param-\d+\.txt", n))
    if not names:
        fail("parameters", "none written")
    for txt in names:
        base = os.path.join(folder, txt[:-4])

        def read(suffix):
            with open(base + suffix, "rb") as f:
                return f.read()

        parameter = read(".txt").decode("ascii")
        number = read(".number").decode("ascii")
        prefix = f"zzm_cfg{number}="
        if not parameter.startswith(prefix):
            fail(txt, f"{parameter[:20]!r} does not start with {prefix!r}")
            continue
        value = parameter[len(prefix):]
        if not re.fullmatch(r"[A-Za-z0-9_-]*=*", value):
            fail(txt, f"not URL-safe Base64: {value!r}")
            continue
        try:
            packed = zlib.decompress(base64.urlsafe_b64decode(value))
        except Exception as error:  # noqa: BLE001 - any decoding failure is the finding
            fail(txt, f"does not decode: {error}")
            continue
        expected = read(".name") + b"\0" + read(".bin")
        if packed != expected:
            fail(txt, f"decodes to {packed[:40]!r}..., expected {expected[:40]!r}...")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    folder = sys.argv[1]
    for name, expected in SETTINGS.items():
        check_settings_archive(folder, name, expected)
    check_cpio_tree(folder, "tree.cpio.gz", True)
    check_cpio_tree(folder, "tree.cpio", False)
    for name, width in (("fat12.img", 12), ("fat16.img", 16), ("fat32.img", 32)):
        check_fat(folder, name, width)
    check_iso(folder, "tree.iso")
    check_parameters(folder)
    for message in failures:
        print("FAIL " + message)
    if not failures:
        print("all memory images checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
