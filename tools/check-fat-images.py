#!/usr/bin/env python3
"""Judges the FAT images that the FAT builder test wrote, with dosfstools and mtools.

Usage: check-fat-images.py FOLDER [MANIFEST]

FOLDER holds the manifest (MANIFEST, by default manifest.txt) and, per
image, NAME.img and the source tree NAME.src. Manifest lines (tab-separated, UTF-8):
  image NAME WIDTH SECTORS_PER_TRACK HEADS ALIGNMENT CLUSTERS LABEL EXTRACTORS
  time  NAME PATH UNIX_SECONDS     (the file's modification time, UTC)
  named NAME PATH SOURCE_FILE      (a file given to the builder under PATH,
                                    percent-encoded UTF-8, whose bytes lie in
                                    SOURCE_FILE: its name cannot be written
                                    into the source tree as it stands)
For every image: fsck.fat -n -v exits 0, finds the free cluster summary
right and reports WIDTH-bit entries, the OEM name and the geometry, the image
holds every sector the boot sector announces, minfo shows the same, mdir
lists legal short names, unique in each directory, and each of the
EXTRACTORS (mcopy -s, 7z x) gives a tree equal to the source tree with the
named files added under the names a FAT volume stores (diff -r): characters
that Windows and UEFI refuse in long names become '_', trailing dots and
blanks go. Only mcopy carries the file times over.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

ILLEGAL_SHORT = set('"*+,./:;<=>?[\\]|')
REFUSED_LONG = set('"*/:<>?\\|')
failures = []


def stored_component(name):
    """The long name a FAT volume can hold for one path component."""
    replaced = "".join("_" if c in REFUSED_LONG or ord(c) < 0x20 or ord(c) == 0x7F else c
                       for c in name)
    return replaced.rstrip(" .")


def stored_path(path):
    return "/".join(stored_component(part) for part in path.split("/"))


def fail(image, message):
    failures.append(f"{image}: {message}")


def run(args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    return subprocess.run(args, capture_output=True, text=True, env=env, errors="replace")


def check_fsck(name, image, width, spt, heads, alignment, clusters):
    r = run(["fsck.fat", "-n", "-v", image])
    out = r.stdout + r.stderr
    if r.returncode != 0:
        fail(name, f"fsck.fat exit {r.returncode}:\n{out}")
        return
    if "Free cluster summary wrong" in out:
        fail(name, f"fsck.fat finds the free cluster count wrong:\n{out}")
    for text in (f"{width} bit entries", 'System ID "ZMKFATFS"', f"{spt} sectors/track, {heads} heads"):
        if text not in out:
            fail(name, f"fsck.fat does not report {text!r}:\n{out}")
    m = re.search(r"(\d+) sectors total", out)
    if not m or int(m.group(1)) * 512 != os.path.getsize(image):
        fail(name, f"image size {os.path.getsize(image)} is not the announced volume:\n{out}")
    m = re.search(r"Data area starts at byte (\d+)", out)
    if alignment and (not m or int(m.group(1)) % alignment):
        fail(name, f"data area not aligned to {alignment}:\n{out}")
    m = re.search(r"(\d+) data clusters", out)
    if clusters and (not m or int(m.group(1)) != clusters):
        fail(name, f"expected {clusters} data clusters:\n{out}")
    m = re.search(r"(\d+) bytes per cluster", out)
    return (int(re.search(r"Data area starts at byte (\d+)", out).group(1)),
            int(m.group(1)) if m else 0)


def check_minfo(name, image, width, spt, heads, label):
    r = run(["minfo", "-i", image, "::"])
    if "print_mformat_commandline: Assertion" in r.stderr:
        # minfo first rebuilds an mformat command line and aborts when mformat's
        # own sizing could not make this layout; mkfs.fat's FAT16 volumes of
        # about 4090 clusters with 3 reserved sectors stop it the same way.
        # fsck.fat has judged the boot sector already.
        print(f"{name}: minfo cannot describe this layout as an mformat command line")
        return
    if r.returncode != 0:
        fail(name, f"minfo exit {r.returncode}: {r.stderr}")
        return
    expect = ['banner:"ZMKFATFS"', f"sectors per track: {spt}", f"heads: {heads}",
              f'disk type="FAT{width}   "']
    expect.append(f'disk label="{label if label != "-" else "NO NAME":<11}"')
    for text in expect:
        if text not in r.stdout:
            fail(name, f"minfo lacks {text!r}:\n{r.stdout}")


def is_empty_tree(folder, name):
    return not any(os.scandir(os.path.join(folder, name + ".src")))


def check_short_names(name, image, label, empty):
    r = run(["mdir", "-/", "-a", "-i", image, "::"])
    if empty and r.returncode != 0 and 'File "::" not found' in r.stderr:
        # mdir -/ has nothing to walk on an empty volume (mkfs.fat's too).
        r = run(["mdir", "-a", "-i", image, "::"])
        if "No files" not in r.stdout:
            fail(name, f"mdir does not see an empty volume:\n{r.stdout}{r.stderr}")
    if r.returncode != 0:
        fail(name, f"mdir exit {r.returncode}: {r.stderr}")
        return
    volume = f"Volume in drive : is {label}" if label != "-" else "Volume in drive : has no label"
    if volume not in r.stdout:
        fail(name, f"mdir does not say {volume!r}:\n{r.stdout[:300]}")
    directory = None
    seen = {}
    for line in r.stdout.splitlines():
        if line.startswith("Directory for "):
            directory = line[len("Directory for "):]
            seen = {}
            continue
        if directory is None or len(line) < 12 or line[0] == " " or line.startswith("Total"):
            continue
        base, ext = line[0:8].rstrip(), line[9:12].rstrip()
        if base in (".", ".."):
            continue
        short = (base + "." + ext if ext else base).upper()
        for c in base + ext:
            if c in ILLEGAL_SHORT or ord(c) < 0x20 or c == " ":
                fail(name, f"illegal short name {short!r} in {directory}")
                break
        if len(base) > 8 or len(ext) > 3 or not base:
            fail(name, f"short name {short!r} is not 8.3 in {directory}")
        if short in seen:
            fail(name, f"short name {short!r} twice in {directory}: {seen[short]!r}, {line!r}")
        seen[short] = line


def check_alignment(name, image, alignment, data_start, cluster_size):
    # Every file of the source tree must start on an aligned byte offset.
    r = run(["mdir", "-/", "-b", "-i", image, "::"])
    for path in r.stdout.split("\n"):
        if not path or path.endswith("/"):
            continue
        s = run(["mshowfat", "-i", image, path])
        m = re.search(r"<(\d+)", s.stdout)
        if not m:
            continue  # an empty file has no clusters
        offset = data_start + (int(m.group(1)) - 2) * cluster_size
        if offset % alignment:
            fail(name, f"{path} starts at byte {offset}, not aligned to {alignment}")


def expected_tree(folder, name, named):
    """The source tree with the named files under their stored names."""
    expect = tempfile.mkdtemp(prefix=f"fat-{name}-expect-")
    shutil.copytree(os.path.join(folder, name + ".src"), expect, dirs_exist_ok=True)
    for path, source in named:
        target = os.path.join(expect, stored_path(path))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(folder, source), target)
    return expect


def check_tree(name, folder, image, extractor, times, named):
    extract = tempfile.mkdtemp(prefix=f"fat-{name}-")
    expect = expected_tree(folder, name, named)
    try:
        if extractor == "mcopy":
            if not any(os.scandir(expect)):
                r = run(["mdir", "-a", "-i", image, "::"])  # mcopy finds nothing to copy
            else:
                r = run(["mcopy", "-s", "-m", "-n", "-i", image, "::", extract])
        else:
            r = run(["7z", "x", "-y", "-o" + extract, image])
            times = []
        if r.returncode != 0:
            fail(name, f"{extractor} exit {r.returncode}: {r.stdout}{r.stderr}")
            return
        for path, seconds in times:
            got = os.path.join(extract, path)
            if os.path.exists(got) and int(os.stat(got).st_mtime) != seconds:
                fail(name, f"{path} has time {int(os.stat(got).st_mtime)}, expected {seconds}")
        d = run(["diff", "-r", expect, extract])
        if d.returncode != 0:
            fail(name, f"{extractor} tree differs from the source:\n{d.stdout}{d.stderr}")
    finally:
        shutil.rmtree(extract, ignore_errors=True)
        shutil.rmtree(expect, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    folder = sys.argv[1]
    manifest = sys.argv[2] if len(sys.argv) == 3 else "manifest.txt"
    images, times, named = [], {}, {}
    with open(os.path.join(folder, manifest), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "image":
                images.append(fields[1:])
            elif fields[0] == "time":
                times.setdefault(fields[1], []).append((fields[2], int(fields[3])))
            elif fields[0] == "named":
                path = urllib.parse.unquote(fields[2], encoding="utf-8", errors="strict")
                named.setdefault(fields[1], []).append((path, fields[3]))
    if not images:
        print("no images in the manifest")
        return 1
    for name, width, spt, heads, alignment, clusters, label, extractors in images:
        image = os.path.join(folder, name + ".img")
        alignment, clusters = int(alignment), int(clusters)
        layout = check_fsck(name, image, width, spt, heads, alignment, clusters)
        check_minfo(name, image, width, spt, heads, label)
        check_short_names(name, image, label,
                          is_empty_tree(folder, name) and not named.get(name))
        if alignment and layout:
            check_alignment(name, image, alignment, *layout)
        for extractor in extractors.split(","):
            check_tree(name, folder, image, extractor, times.get(name, []), named.get(name, []))
        print(f"{name}: checked")
    for message in failures:
        print("FAIL " + message)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
