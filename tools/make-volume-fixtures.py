#!/usr/bin/env python3
"""Makes NTFS, Ext2/3/4, XFS, UFS, classic HFS and HFS+ volumes with Debian's
tools for the recognizer tests, and writes what the tools report about each.

Usage: make-volume-fixtures.py OUTDIR

OUTDIR/NAME.img   the volumes: mkntfs (-F -Q) at cluster sizes 512 B to
                  128 KiB with 512-byte and 4 KiB sectors; mkfs.ext2/3/4 with
                  several feature sets, and 1 KiB-block volumes whose block
                  count sits just past a whole number of groups (the last
                  group short, or exactly full with one block before group
                  0); mkfs.xfs; makefs -t ffs version 1 and 2; hformat; the
                  HFS+ partition of an xorriso -hfsplus image, cut out at the
                  offset xorriso reports. Ext and XFS volumes keep only their
                  first 256 KiB (all their recognizers read).
OUTDIR/expected.txt  one line per volume, tab-separated:
  ntfs NAME SECTOR CLUSTER RECORD INDEX MFT MIRROR CLUSTERS LABEL
       (ntfsinfo -m; MFT and MIRROR are byte offsets: LCN x cluster size)
  ext NAME TYPE BLOCK BLOCKS INODES LABEL
       (dumpe2fs -h; TYPE 2, 3 or 4 from its feature names: extent, 64bit,
        mmp or flex_bg make 4, else has_journal 3, else 2)
  xfs NAME BLOCK SECTOR DBLOCKS LABEL      (xfs_db -r -c sb -c p)
  ufs NAME VERSION FRAGMENT BLOCK BYTES    (makefs's own report)
  hfs NAME BLOCK DATA_OFFSET BYTES LABEL   (hmount's volume name; the sizes
                                            from the master directory block)
  hfsplus NAME BLOCK LABEL                 (the block size asked of xorriso;
                                            the volume id as the root's name)
Labels are percent-encoded UTF-8. Safe to run again: it rebuilds OUTDIR.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import urllib.parse

ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
KEEP_PREFIX = 256 * 1024

# name, sector size, cluster size, size in MiB, label
NTFS_VOLUMES = [
    ("n_c512", 512, 512, 8, "Small"),
    ("n_c1k", 512, 1024, 8, "One K"),
    ("n_c2k", 512, 2048, 8, "Two K"),
    ("n_c4k", 512, 4096, 16, "Données"),
    ("n_c8k", 512, 8192, 16, "Eight"),
    ("n_c16k", 512, 16384, 32, "Sixteen K"),
    ("n_c32k", 512, 32768, 32, "Thirty-two"),
    ("n_c64k", 512, 65536, 64, "Sixty-four"),
    ("n_c128k", 512, 131072, 64, "Big"),
    ("n_s4k_c4k", 4096, 4096, 16, "Sector 4K"),
    ("n_s4k_c64k", 4096, 65536, 64, "S4K C64K"),
    ("n_s4k_c128k", 4096, 131072, 64, "Mixed 128"),
    ("n_nolabel", 512, 4096, 8, ""),
]
# name, mkfs program, block size, block count, extra options, label
EXT_VOLUMES = [
    ("e2_4k", "mkfs.ext2", 4096, 8192, [], "backup"),
    ("e3_4k", "mkfs.ext3", 4096, 16384, [], "journal"),
    ("e4_4k", "mkfs.ext4", 4096, 32768, [], "fourth"),
    ("e4_2k", "mkfs.ext4", 2048, 20000, [], "two k"),
    ("e4_64bit", "mkfs.ext4", 4096, 40000, ["-O", "64bit"], "sixty-four"),
    ("e4_noflex", "mkfs.ext4", 4096, 12000, ["-O", "^flex_bg"], "no flex"),
    ("e2_rev0", "mkfs.ext2", 1024, 6000, ["-r", "0"], ""),
    ("e2_label16", "mkfs.ext2", 1024, 3000, [], "sixteen-bytes-ok"),
]
# 1 KiB blocks, 8192 blocks per group: 8192 k + 1 blocks fill k groups
# exactly (block 0 lies before group 0); the others end in a short group.
for k in range(1, 11):
    EXT_VOLUMES.append((f"e1k_full{k}", "mkfs.ext2", 1024, 8192 * k + 1, [], f"full{k}"))
for count in (9000, 12289, 16700, 20481, 24600, 30000, 40000, 49153, 65000):
    EXT_VOLUMES.append((f"e1k_short{count}", "mkfs.ext4", 1024, count, [], "short"))
# name, block size, sector size, label
XFS_VOLUMES = [
    ("x_4k", 4096, 512, "xfs-four"),
    ("x_s4k", 4096, 4096, "sector4k"),
    ("x_1k", 1024, 512, "twelve-chars"),
]
# name, version, block size, fragment size, size in KiB
UFS_VOLUMES = [
    ("u1_8k", 1, 8192, 1024, 4096),
    ("u1_16k", 1, 16384, 2048, 8192),
    ("u2_16k", 2, 16384, 2048, 8192),
    ("u2_32k", 2, 32768, 4096, 16384),
]
# name, size in KiB, label
HFS_VOLUMES = [
    ("h_small", 1440, "Floppy"),
    ("h_4m", 4096, "Classic Vol"),
    ("h_64m", 65536, "Sixty Four"),
]
# name, HFS+ block size, volume id
HFSPLUS_VOLUMES = [
    ("hp_512", 512, "PlusVol"),
    ("hp_2k", 2048, "Plus Two K"),
]


def run(args, ok=(0,), cwd=None):
    r = subprocess.run(args, env=ENV, capture_output=True, text=True, errors="replace",
                       timeout=300, cwd=cwd)
    if r.returncode not in ok:
        sys.exit(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r.stdout + r.stderr


def value(text, pattern):
    m = re.search(pattern, text, re.M)
    if not m:
        sys.exit(f"no match for {pattern!r} in:\n{text}")
    return m.group(1)


def number(text, pattern):
    return int(value(text, pattern))


def quote(text):
    return urllib.parse.quote(text, safe="")


def blank(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def keep_prefix(path):
    with open(path, "r+b") as f:
        f.truncate(KEEP_PREFIX)


def make_ntfs(out, lines, name, sector, cluster, mib, label):
    image = os.path.join(out, name + ".img")
    blank(image, mib << 20)
    args = ["mkntfs", "-F", "-Q", "-q", "-s", str(sector), "-c", str(cluster)]
    if label:
        args += ["-L", label]
    run(args + [image])
    info = run(["ntfsinfo", "-m", image])
    got_cluster = number(info, r"^\s*Cluster Size: (\d+)")
    fields = [
        str(number(info, r"^\s*Sector Size: (\d+)")), str(got_cluster),
        str(number(info, r"^\s*MFT Record Size: (\d+)")),
        str(number(info, r"^\s*Index Block Size: (\d+)")),
        str(number(info, r"LCN of Data Attribute for FILE_MFT: (\d+)") * got_cluster),
        str(number(info, r"LCN of Data Attribute for File_MFTMirr: (\d+)") * got_cluster),
        str(number(info, r"Volume Size in Clusters: (\d+)")),
        quote(value(info, r"^\s*Volume Name: ?(.*)$")) if label else "-",
    ]
    lines.append("\t".join(["ntfs", name] + fields))


def ext_type(features):
    names = set(features.split())
    if names & {"extent", "extents", "64bit", "mmp", "flex_bg"}:
        return 4
    return 3 if "has_journal" in names else 2


def make_ext(out, lines, name, program, block, count, extra, label):
    image = os.path.join(out, name + ".img")
    blank(image, block * count)
    args = [program, "-q", "-F", "-b", str(block)] + extra
    if label:
        args += ["-L", label]
    run(args + [image, str(count)])
    dump = run(["dumpe2fs", "-h", image])
    fields = [
        str(ext_type(value(dump, r"^Filesystem features:\s*(.*)$"))),
        str(number(dump, r"^Block size:\s*(\d+)")),
        str(number(dump, r"^Block count:\s*(\d+)")),
        str(number(dump, r"^Inode count:\s*(\d+)")),
        quote(value(dump, r"^Filesystem volume name:\s*(.*)$").replace("<none>", "")) or "-",
    ]
    keep_prefix(image)
    lines.append("\t".join(["ext", name] + fields))


def make_xfs(out, lines, name, block, sector, label):
    image = os.path.join(out, name + ".img")
    blank(image, 320 << 20)
    run(["mkfs.xfs", "-q", "-f", "-b", f"size={block}", "-s", f"size={sector}", "-L", label,
         image])
    sb = run(["xfs_db", "-r", "-c", "sb", "-c", "p", image])
    fname = value(sb, r'^fname = "(.*)"$')
    fname = re.sub(r"(\\000)+$", "", fname)
    fields = [
        str(number(sb, r"^blocksize = (\d+)")), str(number(sb, r"^sectsize = (\d+)")),
        str(number(sb, r"^dblocks = (\d+)")), quote(fname),
    ]
    keep_prefix(image)
    lines.append("\t".join(["xfs", name] + fields))


def make_ufs(out, lines, name, version, block, fragment, kib):
    image = os.path.join(out, name + ".img")
    src = os.path.join(out, name + ".src")
    os.makedirs(src)
    with open(os.path.join(src, "readme.txt"), "w") as f:
        f.write("recognizer fixture\n")
    report = run(["makefs", "-t", "ffs", "-o", f"version={version},bsize={block},fsize={fragment}",
                  "-s", f"{kib}k", image, src])
    shutil.rmtree(src)
    m = re.search(r"\((\d+) sectors\) block size (\d+), fragment size (\d+)", report)
    if not m:
        sys.exit(f"{name}: makefs did not report its geometry:\n{report}")
    lines.append("\t".join(["ufs", name, str(version), m.group(3), m.group(2),
                            str(int(m.group(1)) * 512)]))


def make_hfs(out, lines, name, kib, label):
    image = os.path.join(out, name + ".img")
    blank(image, kib * 1024)
    run(["hformat", "-l", label, image])
    home = os.path.join(out, name + ".home")
    os.makedirs(home)
    env = dict(ENV, HOME=home)
    mount = subprocess.run(["hmount", image], env=env, capture_output=True, text=True,
                           errors="replace", timeout=60)
    subprocess.run(["humount"], env=env, capture_output=True, timeout=60)
    shutil.rmtree(home)
    m = re.search(r'^Volume name is "(.*)"$', mount.stdout, re.M)
    if mount.returncode != 0 or not m:
        sys.exit(f"{name}: hmount failed:\n{mount.stdout}{mount.stderr}")
    with open(image, "rb") as f:
        f.seek(1024)
        mdb = f.read(512)
    # The master directory block's allocation block count (18), size (20)
    # and the first allocation block's sector (28).
    blocks, size = struct.unpack_from(">HI", mdb, 18)
    first = struct.unpack_from(">H", mdb, 28)[0]
    lines.append("\t".join(["hfs", name, str(size), str(first * 512),
                            str(blocks * size + first * 512), quote(m.group(1))]))


def make_hfsplus(out, lines, name, block, volume_id):
    iso = os.path.join(out, name + ".iso")
    src = os.path.join(out, name + ".src")
    os.makedirs(src)
    with open(os.path.join(src, "readme.txt"), "w") as f:
        f.write("recognizer fixture\n")
    run(["xorriso", "-as", "mkisofs", "-hfsplus", "-hfsplus-block-size", str(block),
         "-apm-block-size", "2048" if block == 2048 else "512", "-V", volume_id, "-o", iso, src])
    shutil.rmtree(src)
    report = run(["xorriso", "-indev", iso, "-report_system_area", "plain"])
    apm_block = number(report, r"^APM block size\s*:\s*(\d+)")
    index = number(report, r"^APM partition type :\s*(\d+)\s+Apple_HFS")
    m = re.search(rf"^APM start and size :\s*{index}\s+(\d+)\s+(\d+)", report, re.M)
    if not m:
        sys.exit(f"{name}: xorriso reported no HFS+ partition:\n{report}")
    with open(iso, "rb") as f:
        f.seek(int(m.group(1)) * apm_block)
        data = f.read(int(m.group(2)) * apm_block)
    os.remove(iso)
    with open(os.path.join(out, name + ".img"), "wb") as f:
        f.write(data)
    lines.append("\t".join(["hfsplus", name, str(block), quote(volume_id)]))


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    lines = []
    for row in NTFS_VOLUMES:
        make_ntfs(out, lines, *row)
    for row in EXT_VOLUMES:
        make_ext(out, lines, *row)
    for row in XFS_VOLUMES:
        make_xfs(out, lines, *row)
    for row in UFS_VOLUMES:
        make_ufs(out, lines, *row)
    for row in HFS_VOLUMES:
        make_hfs(out, lines, *row)
    for row in HFSPLUS_VOLUMES:
        make_hfsplus(out, lines, *row)
    with open(os.path.join(out, "expected.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
