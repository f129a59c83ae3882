#!/usr/bin/env python3
"""Makes FAT, exFAT and ISO 9660 images with Debian's tools for the
recognizer tests, and writes what the tools report about each.

Usage: make-recognizer-fixtures.py OUTDIR

OUTDIR/NAME.img   the images: mkfs.fat at FAT widths 12/16/32, sector sizes
                  512-4096, several cluster sizes and labels, root files
                  copied in by mcopy (FRAG.BIN fragmented on purpose: written
                  between two other files, its neighbour deleted, then
                  rewritten larger); mkfs.exfat with labels and cluster sizes
OUTDIR/NAME.iso   xorriso and genisoimage images whose volume ids carry runs
                  of blanks
OUTDIR/expected.txt  one line per fact, tab-separated:
  fat NAME WIDTH SECTOR CLUSTER FIRST_FAT FAT_BYTES FATS DATA_START ROOT_START
      ROOT_ENTRIES VOLUME_BYTES LABEL     (fsck.fat -v -n; LABEL from fatlabel,
                                           ROOT_* 0 for FAT32)
  chain NAME FILE CLUSTERS                (mshowfat, comma-separated)
  exfat NAME SECTOR CLUSTER FAT_OFFSET FAT_BYTES HEAP_OFFSET ROOT_CLUSTER
        VOLUME_BYTES LABEL                (dump.exfat; LABEL from exfatlabel)
  iso NAME LABEL                          (isoinfo -d's volume id, leading
                                           blanks dropped, each run of blanks
                                           cut to one, a trailing one removed)
Labels are percent-encoded UTF-8. Safe to run again: it rebuilds OUTDIR.
"""
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")

# name, width, size in KiB, sector size, sectors per cluster, label
FAT_IMAGES = [
    ("f12_floppy", 12, 1440, 512, 1, "FLOPPY"),
    ("f12_s1024", 12, 4096, 1024, 2, "S1024"),
    ("f12_s2048", 12, 8192, 2048, 1, "TWO K"),
    ("f12_s4096", 12, 12288, 4096, 1, "FOURK"),
    ("f12_s4096c2", 12, 16384, 4096, 2, "FOURK2"),
    ("f12_big", 12, 32768, 512, 32, "BIG12"),
    ("f16_small", 16, 8192, 512, 1, "SMALL16"),
    ("f16_32m", 16, 32768, 512, 4, "MYDISK"),
    ("f16_s2048", 16, 65536, 2048, 2, "F16 2K"),
    ("f16_s4096", 16, 131072, 4096, 1, "F16 4K"),
    ("f16_c64", 16, 262144, 512, 64, "C64"),
    ("f32_64m", 32, 65536, 512, 1, "F32SMALL"),
    ("f32_s1024", 32, 131072, 1024, 1, "F32 1K"),
    ("f32_s4096", 32, 524288, 4096, 1, "F32 4K"),
    ("f32_c8", 32, 524288, 512, 8, "EIGHT"),
    ("f32_nolabel", 32, 65536, 512, 1, ""),
]
# name, size in MiB, cluster size, label
EXFAT_IMAGES = [
    ("x_4k", 16, "4K", "Ex4K"),
    ("x_32k", 64, "32K", "Thirty Two"),
    ("x_128k", 64, "128K", "BIG CLUSTER"),
    ("x_1m", 128, "1M", "Mega"),
]
# name, tool, volume id
ISO_IMAGES = [
    ("iso_xorriso", "xorriso", "TWO   WORDS"),
    ("iso_runs", "xorriso", "A  B   C    D"),
    ("iso_genisoimage", "genisoimage", "  LEADING   AND  TRAIL"),
    ("iso_plain", "genisoimage", "PLAINLABEL"),
]


def run(args, ok=(0,)):
    r = subprocess.run(args, env=ENV, capture_output=True, text=True, errors="replace",
                       timeout=300)
    if r.returncode not in ok:
        sys.exit(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout + r.stderr


def number(text, pattern):
    m = re.search(pattern, text, re.M)
    if not m:
        sys.exit(f"no match for {pattern!r} in:\n{text}")
    return int(m.group(1))


def quote(text):
    return urllib.parse.quote(text, safe="")


def chain_of(image, name):
    out = run(["mshowfat", "-i", image, "::" + name])
    clusters = []
    for start, end in re.findall(r"<(\d+)(?:-(\d+))?>", out):
        first = int(start)
        last = int(end) if end else first
        clusters.extend(range(first, last + 1))
    if not clusters:
        sys.exit(f"mshowfat gave no chain for {name}:\n{out}")
    return clusters


def make_fat(out, lines, name, width, kib, sector, spc, label):
    image = os.path.join(out, name + ".img")
    args = ["mkfs.fat", "-C", "-F", str(width), "-S", str(sector), "-s", str(spc)]
    if label:
        args += ["-n", label]
    run(args + [image, str(kib)])
    cluster = sector * spc
    src = os.path.join(out, name + ".src")
    os.makedirs(src)

    def put(file, size):
        path = os.path.join(src, file)
        with open(path, "wb") as f:
            f.write(bytes((i * 7 + len(file)) & 0xFF for i in range(size)))
        run(["mcopy", "-o", "-i", image, path, "::" + file])

    put("FRAG.BIN", cluster)
    put("GAP.BIN", cluster)
    put("AFTER.BIN", cluster)
    run(["mdel", "-i", image, "::GAP.BIN"])
    put("FRAG.BIN", cluster * 3 + 1)
    put("ONE.TXT", 10)
    shutil.rmtree(src)

    fsck = run(["fsck.fat", "-v", "-n", image])
    got_width = number(fsck, r"(\d+) bit entries")
    if got_width != width:
        sys.exit(f"{name}: fsck.fat reports {got_width}-bit entries, asked for {width}")
    sector_size = number(fsck, r"^\s*(\d+) bytes per logical sector")
    fields = [
        str(got_width), str(sector_size),
        str(number(fsck, r"^\s*(\d+) bytes per cluster")),
        str(number(fsck, r"First FAT starts at byte (\d+)")),
        str(number(fsck, r"^\s*(\d+) bytes per FAT")),
        str(number(fsck, r"^\s*(\d+) FATs")),
        str(number(fsck, r"Data area starts at byte (\d+)")),
    ]
    if width == 32:
        fields += ["0", "0"]
    else:
        fields += [str(number(fsck, r"Root directory starts at byte (\d+)")),
                   str(number(fsck, r"^\s*(\d+) root directory entries"))]
    fields.append(str(number(fsck, r"^\s*(\d+) sectors total") * sector_size))
    # fatlabel prints the root's label entry; a volume made without one has
    # no such entry and prints "NO NAME" from the boot sector.
    has_entry = bool(label)
    fields.append(quote(run(["fatlabel", image]).rstrip("\n")) if has_entry else "-")
    lines.append("\t".join(["fat", name] + fields))
    for file in ("FRAG.BIN", "AFTER.BIN", "ONE.TXT"):
        clusters = chain_of(image, file)
        lines.append("\t".join(["chain", name, file, ",".join(map(str, clusters))]))


def make_exfat(out, lines, name, mib, cluster, label):
    image = os.path.join(out, name + ".img")
    with open(image, "wb") as f:
        f.truncate(mib * 1024 * 1024)
    run(["mkfs.exfat", "-c", cluster, "-L", label, image])
    dump = run(["dump.exfat", image])
    sector = 1 << number(dump, r"Sector Size Bits:\s*(\d+)")
    cluster_bytes = sector << number(dump, r"Sector per Cluster bits:\s*(\d+)")
    if cluster_bytes != number(dump, r"Cluster size:\s*(\d+)"):
        sys.exit(f"{name}: dump.exfat disagrees with itself on the cluster size")
    fields = [
        str(sector), str(cluster_bytes),
        str(number(dump, r"FAT Offset\(sector offset\):\s*(\d+)") * sector),
        str(number(dump, r"FAT Length\(sectors\):\s*(\d+)") * sector),
        str(number(dump, r"Cluster Heap Offset \(sector offset\):\s*(\d+)") * sector),
        str(number(dump, r"Root Cluster \(cluster offset\):\s*(\d+)")),
        str(number(dump, r"Volume Length\(sectors\):\s*(\d+)") * sector),
    ]
    m = re.search(r"^label: (.*)$", run(["exfatlabel", image]), re.M)
    if not m:
        sys.exit(f"{name}: exfatlabel printed no label")
    fields.append(quote(m.group(1)))
    lines.append("\t".join(["exfat", name] + fields))


def make_iso(out, lines, name, tool, volume_id):
    image = os.path.join(out, name + ".iso")
    src = os.path.join(out, name + ".src")
    os.makedirs(src)
    with open(os.path.join(src, "readme.txt"), "w") as f:
        f.write("recognizer fixture\n")
    if tool == "xorriso":
        run(["xorriso", "-as", "mkisofs", "-V", volume_id, "-o", image, src])
    else:
        run(["genisoimage", "-quiet", "-V", volume_id, "-o", image, src])
    shutil.rmtree(src)
    m = re.search(r"^Volume id: (.*)$", run(["isoinfo", "-d", "-i", image]), re.M)
    if not m:
        sys.exit(f"{name}: isoinfo printed no volume id")
    label = re.sub(r"[ \t]+", lambda r: r.group(0)[0], m.group(1).lstrip(" \t"))
    if label[-1:] in (" ", "\t"):
        label = label[:-1]
    lines.append("\t".join(["iso", name, quote(label)]))


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    lines = []
    for row in FAT_IMAGES:
        make_fat(out, lines, *row)
    for row in EXFAT_IMAGES:
        make_exfat(out, lines, *row)
    for row in ISO_IMAGES:
        make_iso(out, lines, *row)
    with open(os.path.join(out, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
