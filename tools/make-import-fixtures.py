#!/usr/bin/env python3
"""Makes ISO images with Debian's genisoimage and xorriso for the ISO import
test, and lists what Debian's readers find in them.

Usage: make-import-fixtures.py OUTDIR

OUTDIR/src/            the source tree: nested folders, mixed-case names, a
                       folder of 80 files with long names (its Joliet
                       directory takes several sectors), an empty file, a file
                       of 1.5 MiB (its data lies past the first mebibyte), and
                       the two boot images
OUTDIR/jr.iso          genisoimage -J -R
OUTDIR/r.iso           genisoimage -R
OUTDIR/plain.iso       genisoimage (ISO 9660 names only)
OUTDIR/boot.iso        xorriso -as mkisofs -J -R with El Torito BIOS
                       (isolinux.bin, no emulation, 4 virtual sectors) and EFI
                       (efi.img) entries
OUTDIR/utf8/           a second source tree: names in Latin, Cyrillic, CJK
                       and emoji, Rock Ridge names of 200 to 255 UTF-8 bytes
                       (xorriso continues them in SUSP continuation areas)
OUTDIR/utf8.iso        xorriso -as mkisofs -J -R of it
OUTDIR/NAME.TREE.list  one line per file and directory of the tree TREE
                       (joliet, rockridge or plain) of NAME.iso:
                       "f|d <tab> LBA <tab> SIZE <tab> PATH" (UTF-8, no
                       leading '/'); files from `xorriso -find / -exec
                       report_lba`, directories from `isoinfo -l` (the "."
                       record of each listing), their paths checked against
                       `xorriso -find / -type d`
OUTDIR/NAME.boot       "LBA <tab> LOAD-SECTORS" per El Torito image, from
                       `xorriso -report_el_torito plain`
OUTDIR/time            the modification time of every source file and folder
                       as a FILETIME count (100 ns ticks since 1601, UTC)

The images are made in the time zone Europe/Berlin, so their dates carry a
non-zero GMT offset. Safe to run again: it rebuilds OUTDIR from scratch.
"""
import calendar
import os
import re
import shutil
import subprocess
import sys

# 5 March 2024, 06:07:08 UTC.
SOURCE_TIME = calendar.timegm((2024, 3, 5, 6, 7, 8))
FILETIME_UNIX_EPOCH = 11644473600
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TZ="Europe/Berlin")

# xorriso's -read_fs and isoinfo's option for each tree.
TREES = {
    "joliet": ("norock", ["-J"]),
    "rockridge": ("nojoliet", ["-R"]),
    "plain": ("ecma119", []),
}
IMAGES = {
    "jr": ["joliet", "rockridge"],
    "r": ["rockridge"],
    "plain": ["plain"],
    "boot": ["joliet", "rockridge"],
    "utf8": ["joliet", "rockridge"],
}


def run(args, cwd=None):
    result = subprocess.run(args, cwd=cwd, env=ENV, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    text = result.stdout.decode("utf-8", "replace")
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}):\n{text}")
    return text


def run_bytes(args):
    result = subprocess.run(args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            timeout=300)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode})")
    return result.stdout


def latin1_as_isoinfo(text):
    """What isoinfo -J prints for a name: each UTF-16 unit below 256 as that
    byte, any other as '_'."""
    units = text.encode("utf-16-le")
    return bytes(u if u < 256 else ord("_")
                 for u in (units[i] | units[i + 1] << 8 for i in range(0, len(units), 2)))


def pattern(size, seed):
    out = bytearray(size)
    x = (0x9E3779B9 * (seed + 1)) & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def make_source(src):
    files = {
        "README.txt": b"read me\n",
        "empty.dat": b"",
        "big.bin": pattern(3 * 512 * 1024, 1),
        "MixedCase/CamelCase.Txt": b"camel\n",
        "MixedCase/lower case name.txt": b"lower\n",
        "MixedCase/UPPER.TXT": b"upper\n",
        "Nested/Deeper/Deepest/File.Name.With.Dots.txt": pattern(5000, 2),
        "Nested/Deeper/notes.md": b"notes\n",
        "Nested/sibling.cfg": b"sibling\n",
        "isolinux.bin": pattern(2048, 3),
        "efi.img": pattern(64 * 1024, 4),
    }
    for i in range(80):
        # 62 units, within Joliet's 64.
        name = f"Joliet directory larger than one sector, long file name {i:02d}.txt"
        files[f"Many/{name}"] = f"file {i}\n".encode()
    write_tree(src, files)


def write_tree(src, files):
    """Writes files (path -> bytes) below src, every time SOURCE_TIME."""
    for path, data in files.items():
        full = os.path.join(src, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    # Folders last, since adding files changes their times.
    for root, dirs, names in os.walk(src, topdown=False):
        for name in names + dirs:
            os.utime(os.path.join(root, name), (SOURCE_TIME, SOURCE_TIME))


def make_utf8_source(src):
    files = {
        "caf\u00e9 \u00fcber/se\u00f1or.txt": b"latin\n",
        "\u041f\u0440\u0438\u0432\u0435\u0442/\u0444\u0430\u0439\u043b.txt": b"cyrillic\n",
        "\u4e2d\u6587/\u8bf4\u660e.txt": b"cjk\n",
        "emoji \U0001F600.txt": b"emoji\n",
        # 255 bytes, 250 bytes and 234 bytes of UTF-8.
        "Long/" + "\u0436" * 127 + "x": b"long 1\n",
        "Long/" + "\u6587\u4ef6\u540d" * 27 + "\u6587.txt": b"long 2\n",
        "Long/" + "\U0001F600" * 57 + ".png": b"long 3\n",
        "big.bin": pattern(4 * 512 * 1024, 5),
    }
    for i in range(20):
        files["Long/many/" + "\u0436" * 110 + f" {i:02d}"] = f"many {i}\n".encode()
    write_tree(src, files)


def make_images(out, src):
    common = ["-quiet", "-input-charset", "utf-8", "-o"]
    run(["genisoimage", "-J", "-R"] + common + [f"{out}/jr.iso", src])
    run(["genisoimage", "-R"] + common + [f"{out}/r.iso", src])
    run(["genisoimage"] + common + [f"{out}/plain.iso", src])
    run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R",
         "-b", "isolinux.bin", "-c", "boot.cat", "--boot-catalog-hide",
         "-no-emul-boot", "-boot-load-size", "4",
         "-eltorito-alt-boot", "-e", "efi.img", "-no-emul-boot",
         "-o", f"{out}/boot.iso", src])
    utf8 = os.path.join(out, "utf8")
    os.makedirs(utf8)
    make_utf8_source(utf8)
    run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", f"{out}/utf8.iso", utf8])


REPORT_LBA = re.compile(
    r"^File data lba:\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'(.*)'$")
LISTING = re.compile(rb"^Directory listing of (/.*)$")
RECORD = re.compile(r"^d\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s.*\[\s*(\d+)\s+[0-9a-f]+\]\s+\.\s*$")


def list_tree(image, tree):
    read_fs, isoinfo_option = TREES[tree]
    xorriso = ["xorriso", "-abort_on", "NEVER", "-read_fs", read_fs, "-indev", image]
    lines = []
    report = run(xorriso + ["-find", "/", "-exec", "report_lba"])
    for line in report.splitlines():
        match = REPORT_LBA.match(line)
        if match:
            extent, lba, _blocks, size, path = match.groups()
            if extent != "0":
                sys.exit(f"{image}: {path} has several extents")
            lines.append(("f", int(lba), int(size), path.lstrip("/")))
    found_dirs = set()
    for line in run(xorriso + ["-find", "/", "-type", "d"]).splitlines():
        if line.startswith("'/") and line != "'/'":
            found_dirs.add(line.strip("'").lstrip("/"))

    # isoinfo gives each directory's extent on the "." record of its listing.
    # It prints Rock Ridge names as recorded (UTF-8 here) and Joliet names in
    # Latin-1 with '_' for the rest, so a Joliet path is matched through that
    # form to the one directory xorriso names.
    by_printed = {}
    for found in found_dirs:
        printed = latin1_as_isoinfo(found) if tree == "joliet" else found.encode("utf-8")
        by_printed.setdefault(printed, []).append(found)
    listed_dirs = set()
    current = None
    for raw in run_bytes(["isoinfo", "-i", image, "-l"] + isoinfo_option).split(b"\n"):
        match = LISTING.match(raw.strip())
        if match:
            current = match.group(1).strip(b"/")
            continue
        match = RECORD.match(raw.strip().decode("latin-1"))
        if match and current is not None:
            if current:
                paths = by_printed.get(current, [])
                if len(paths) != 1:
                    sys.exit(f"{image} ({tree}): isoinfo's directory {current!r} is "
                             f"{len(paths)} of xorriso's")
                lines.append(("d", int(match.group(2)), int(match.group(1)), paths[0]))
                listed_dirs.add(paths[0])
            current = None
    if found_dirs != listed_dirs:
        sys.exit(f"{image} ({tree}): xorriso and isoinfo disagree on the directories: "
                 f"{sorted(found_dirs ^ listed_dirs)}")
    if not any(kind == "f" for kind, *_ in lines):
        sys.exit(f"{image} ({tree}): no files reported")
    return lines


# N, platform, bootable, emulation, load segment, header, load size, LBA.
BOOT_IMAGE = re.compile(
    r"^El Torito boot img :\s+\d+\s+\S+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\d+)\s+(\d+)$")


def list_boot(image):
    entries = []
    for line in run(["xorriso", "-indev", image, "-report_el_torito", "plain"]).splitlines():
        match = BOOT_IMAGE.match(line.strip())
        if match:
            entries.append((int(match.group(2)), int(match.group(1))))
    return entries


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    src = os.path.join(out, "src")
    os.makedirs(src)
    make_source(src)
    make_images(out, src)
    for name, trees in IMAGES.items():
        image = f"{out}/{name}.iso"
        for tree in trees:
            with open(f"{out}/{name}.{tree}.list", "w", encoding="utf-8") as f:
                for kind, lba, size, path in list_tree(image, tree):
                    f.write(f"{kind}\t{lba}\t{size}\t{path}\n")
    boot = list_boot(f"{out}/boot.iso")
    if len(boot) != 2:
        sys.exit(f"boot.iso: expected two El Torito images, xorriso reports {boot}")
    with open(f"{out}/boot.boot", "w") as f:
        for lba, sectors in boot:
            f.write(f"{lba}\t{sectors}\n")
    with open(f"{out}/time", "w") as f:
        f.write(f"{(SOURCE_TIME + FILETIME_UNIX_EPOCH) * 10**7}\n")


if __name__ == "__main__":
    main()
