#!/usr/bin/env python3
"""Judges the ISO images that the Wine test wrote, with Debian's tools.

Usage: check-iso-images.py FOLDER
       check-iso-images.py --efi-count ISO EFI-IMAGE

For every FOLDER/NAME.iso, with NAME.files (INDEX<tab>PATH lines), NAME.data/
(the files' bytes) and NAME.expect beside it, the source trees are built here
with the naming rules worked out below on their own (Rock Ridge: the names in
UTF-8, cut to 255 bytes; Joliet: forbidden characters replaced by '_', cut to
64 UTF-16 units; both cuts keep a file's extension and never split a
character), then:
- the image (with the sectors before its session start) ends on a multiple of
  16 sectors;
- xorriso lists the tree without WARNING, SORRY or FAILURE;
- isovfy says "No errors found";
- isoinfo -d reports Joliet level 3 and Rock Ridge when the image has them;
- the primary tree (isoinfo -f) has every file and directory once;
- isoinfo -R -l lists no name twice in a directory, and each directory's
  names are the source's; isoinfo -J -l lists each directory's expected
  Joliet names (as it prints them, in Latin-1 with '_' for the rest), and
  xorriso's Joliet listing has no two names that are equal ignoring case;
- osirrox extracts the Rock Ridge tree equal to NAME.src with modes 0444/0555;
- 7z extracts the Joliet tree equal to NAME.joliet;
- where the rules make two names of a directory one, the image must hold them
  apart: the extracted names differ (ignoring case for Joliet), keep the
  rules' limits, and carry the group's contents;
- xorriso reports the El Torito entries expected, and 7z and osirrox extract
  the boot images whole.

With --efi-count: ISO holds EFI-IMAGE as its only El Torito image; xorriso's
own image of the same file (xorriso -as mkisofs -e IMG -no-emul-boot) and ISO
must report the same load size for it, and osirrox must extract it whole.
Exits non-zero with a message for every failure.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

SECTOR = 2048
failures = []


def fail(name, message):
    failures.append(f"{name}: {message}")


def run(args, env=None):
    full_env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if env:
        full_env.update(env)
    result = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            env=full_env, timeout=300)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def read_expect(path):
    expect = {"boot": []}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "boot":
                platform, lba, sectors, file = value.split(" ", 3)
                expect["boot"].append((platform, int(lba), int(sectors), file))
            else:
                expect.setdefault(key, []).append(value)
    return expect


def full_image(name, iso, session, work):
    """The image as a reader sees it from sector 0. For a later session the
    sectors before it are zero and its descriptors are copied to sector 16,
    as a multi-session disc's first session would hold them."""
    if session == 0:
        return iso
    with open(iso, "rb") as f:
        data = f.read()
    descriptors = b""
    for i in range(16, len(data) // SECTOR):
        sector = data[i * SECTOR:(i + 1) * SECTOR]
        descriptors += sector
        if sector[0] == 255:
            break
    full = bytearray(session * SECTOR) + data
    full[16 * SECTOR:16 * SECTOR + len(descriptors)] = descriptors
    path = os.path.join(work, "full.iso")
    with open(path, "wb") as f:
        f.write(full)
    return path


def check_modes(name, root):
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            mode = stat.S_IMODE(os.lstat(os.path.join(folder, d)).st_mode)
            if mode != 0o555:
                fail(name, f"osirrox: directory {d} has mode {mode:o}, not 555")
        for f in files:
            mode = stat.S_IMODE(os.lstat(os.path.join(folder, f)).st_mode)
            if mode != 0o444:
                fail(name, f"osirrox: file {f} has mode {mode:o}, not 444")


def make_writable(root):
    for folder, dirs, _ in os.walk(root):
        os.chmod(folder, 0o755)
        for d in dirs:
            os.chmod(os.path.join(folder, d), 0o755)


def diff_trees(name, tool, extracted, source):
    code, out = run(["diff", "-r", extracted, source])
    if code != 0:
        fail(name, f"{tool} tree differs from the source:\n{out[:3000]}")


def check_boot_image(name, tool, extracted_path, source_path, exact):
    try:
        with open(extracted_path, "rb") as f:
            got = f.read()
    except OSError:
        fail(name, f"{tool} did not extract {extracted_path}")
        return
    with open(source_path, "rb") as f:
        want = f.read()
    if exact and got != want:
        fail(name, f"{tool}: boot image {os.path.basename(extracted_path)} is {len(got)} bytes, "
                   f"not the {len(want)} bytes of the file")
    if not exact and (got[:len(want)] != want or got[len(want):].strip(b"\0")):
        fail(name, f"{tool}: boot image {os.path.basename(extracted_path)} does not hold the file")


JOLIET_FORBIDDEN = set("*/:;?\\")
JOLIET_UNITS = 64
ROCK_RIDGE_BYTES = 255


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


def utf8_bytes(text):
    return len(text.encode("utf-8"))


def fitting_prefix(text, limit, measure):
    """The longest run of whole characters from the start within limit."""
    out = ""
    for c in text:
        if measure(out + c) > limit:
            break
        out += c
    return out


def cut_name(name, limit, measure, keep_extension):
    """Cuts a name to the limit; a file's extension (from its last '.', not
    the first character) that takes at most half the limit stays whole."""
    if measure(name) <= limit:
        return name
    dot = name.rfind(".")
    if keep_extension and dot > 0 and measure(name[dot:]) <= limit // 2:
        extension = name[dot:]
        return fitting_prefix(name[:dot], limit - measure(extension), measure) + extension
    return fitting_prefix(name, limit, measure)


def joliet_name(name, is_file):
    clean = "".join("_" if c in JOLIET_FORBIDDEN or ord(c) < 0x20 else c for c in name)
    return cut_name(clean, JOLIET_UNITS, utf16_units, is_file)


def rock_ridge_name(name, is_file):
    return cut_name(name, ROCK_RIDGE_BYTES, utf8_bytes, is_file)


def simple_upper(text):
    """Upper case one character at a time, as Windows compares names."""
    return "".join(c.upper() if len(c.upper()) == 1 else c for c in text)


def read_files(folder, name):
    with open(os.path.join(folder, name + ".files"), encoding="utf-8") as f:
        for line in f:
            index, path = line.rstrip("\n").split("\t", 1)
            yield index, path.split("/")


class Tree:
    """The tree a reader should see: each source path under the names one
    tree's rules give, and the groups of files that the rules made one name
    in their directory (compared with key)."""

    def __init__(self, folder, name, rule, key):
        self.files = {}   # expected path tuple -> data file
        self.groups = []  # (directory tuple, [(expected name, data file)])
        self.dirs = {()}
        by_key = {}
        for index, parts in read_files(folder, name):
            mapped = tuple(rule(p, i == len(parts) - 1) for i, p in enumerate(parts))
            data = os.path.join(folder, name + ".data", index)
            for depth in range(1, len(mapped)):
                self.dirs.add(mapped[:depth])
            by_key.setdefault((mapped[:-1], key(mapped[-1])), []).append((mapped, data))
        for (parent, _), members in by_key.items():
            if len(members) == 1:
                self.files[members[0][0]] = members[0][1]
            else:
                self.groups.append((parent, [(m[-1], d) for m, d in members]))

    def build(self, target):
        os.makedirs(target)
        for path, data in self.files.items():
            at = os.path.join(target, *path)
            os.makedirs(os.path.dirname(at), exist_ok=True)
            shutil.copyfile(data, at)
        for directory in self.dirs:
            os.makedirs(os.path.join(target, *directory), exist_ok=True)

    def names_in(self, directory):
        """Expected names of one directory, groups left out."""
        names = [p[-1] for p in self.files if p[:-1] == directory]
        names += [d[-1] for d in self.dirs if d and d[:-1] == directory]
        return names


def contents_of(path):
    with open(path, "rb") as f:
        return f.read()


def tail_of(extracted, expected):
    """Whether an extracted name is the expected one or that name with a
    numeric tail put before its extension, its name part cut for room."""
    if extracted == expected:
        return True
    dot = expected.rfind(".")
    base, extension = (expected[:dot], expected[dot:]) if dot > 0 else (expected, "")
    if not extracted.endswith(extension):
        return False
    middle = extracted[:len(extracted) - len(extension)]
    match = re.fullmatch(r"(.*?)([0-9]+)", middle)
    return bool(match) and base.startswith(match.group(1))


def check_groups(name, tool, tree, extracted, key, limit, measure):
    """The files of the groups of a directory must lie there under names
    that the reader tells apart, each its expected name or that name with a
    tail, within the limit and with the file's own bytes; they are then
    moved out of the way of diff -r."""
    by_directory = {}
    for directory, members in tree.groups:
        by_directory.setdefault(directory, []).extend(members)
    for directory, members in by_directory.items():
        folder = os.path.join(extracted, *directory)
        where = "/".join(directory) or "/"
        expected = set(tree.names_in(directory))
        try:
            present = [n for n in os.listdir(folder) if n not in expected]
        except OSError:
            fail(name, f"{tool}: folder {where} missing")
            continue
        keys = [key(n) for n in present]
        if len(present) != len(members) or len(set(keys)) != len(keys):
            fail(name, f"{tool}: {where} holds {present} for the {len(members)} files named "
                       f"{sorted(set(m for m, _ in members))}")
            continue
        wanted = {contents_of(data): member for member, data in members}
        for n in present:
            at = os.path.join(folder, n)
            member = wanted.pop(contents_of(at), None) if os.path.isfile(at) else None
            if member is None:
                fail(name, f"{tool}: {where}/{n} holds none of the files named {member!r}")
            elif not tail_of(n, member) or measure(n) > limit:
                fail(name, f"{tool}: {where}/{n} is no name for {member!r} within {limit}")
            if os.path.isfile(at):
                os.remove(at)


LISTING = re.compile(rb"^Directory listing of /(.*?)/?$")
LISTED_NAME = re.compile(rb"\]\s\s(.*?) ?$")


def isoinfo_listing(image, option):
    """Directory path -> names, both raw bytes, as isoinfo -l lists them."""
    result = subprocess.run(["isoinfo", "-i", image, "-l", option], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=300)
    listing = {}
    current = None
    for line in result.stdout.split(b"\n"):
        match = LISTING.match(line.strip())
        if match:
            current = match.group(1)
            listing[current] = []
            continue
        match = LISTED_NAME.search(line)
        if match and current is not None and match.group(1) not in (b".", b".."):
            listing[current].append(match.group(1))
    return listing


def latin1_as_isoinfo(text):
    """What isoinfo -J prints for a name: each UTF-16 unit below 256 as that
    byte, any other as '_'."""
    units = text.encode("utf-16-le")
    out = bytearray()
    for i in range(0, len(units), 2):
        unit = units[i] | units[i + 1] << 8
        out.append(unit if unit < 256 else ord("_"))
    return bytes(out)


def check_listings(name, image, rr_tree, joliet_tree, rockridge, joliet):
    if rockridge:
        for raw_directory, names in isoinfo_listing(image, "-R").items():
            directory = raw_directory.decode("utf-8", "replace")
            decoded = [n.decode("utf-8", "replace") for n in names]
            if len(set(decoded)) != len(decoded):
                fail(name, f"isoinfo -R: /{directory} lists a name twice: {decoded}")
            parts = tuple(directory.split("/")) if directory else ()
            want = sorted(rr_tree.names_in(parts) + [m for d, g in rr_tree.groups if d == parts
                                                     for m, _ in g])
            if not rr_tree.groups and sorted(decoded) != want:
                fail(name, f"isoinfo -R: /{directory} lists {sorted(decoded)}, not {want}")
    if joliet:
        code, out = run(["xorriso", "-abort_on", "NEVER", "-read_fs", "norock", "-indev", image,
                         "-find", "/"])
        seen = {}
        for line in out.splitlines():
            if line.startswith("'/") and line != "'/'":
                path = line[1:-1].lstrip("/")
                parent, _, leaf = path.rpartition("/")
                folded = (parent, simple_upper(leaf))
                if folded in seen:
                    fail(name, f"xorriso Joliet tree: {seen[folded]!r} and {path!r} are one name "
                               f"ignoring case")
                seen[folded] = path
        listing = isoinfo_listing(image, "-J")
        for directory, names in listing.items():
            names = [re.sub(rb";[0-9]+$", b"", n) for n in names]
            # isoinfo prints Joliet directory paths the same way.
            matches = [d for d in joliet_tree.dirs if latin1_as_isoinfo("/".join(d)) == directory]
            if len(matches) != 1:
                continue
            parts = matches[0]
            want = sorted(latin1_as_isoinfo(n) for n in joliet_tree.names_in(parts))
            got = sorted(names)
            grouped = sum(len(g) for d, g in joliet_tree.groups if d == parts)
            if len(got) != len(want) + grouped or not set(want) <= set(got):
                fail(name, f"isoinfo -J: /{directory!r} lists {got}, expected {want} and "
                           f"{grouped} more")


def check_image(folder, name):
    iso = os.path.join(folder, name + ".iso")
    expect = read_expect(os.path.join(folder, name + ".expect"))
    session = int(expect["session"][0])
    joliet = expect["joliet"][0] == "1"
    rockridge = expect["rockridge"][0] == "1"
    work = tempfile.mkdtemp(prefix=f"iso-{name}-")
    try:
        rr_source = os.path.join(work, "src-rr")
        joliet_source = os.path.join(work, "src-joliet")
        data_of = {"/".join(parts): os.path.join(folder, name + ".data", index)
                   for index, parts in read_files(folder, name)}
        rr_tree = Tree(folder, name, rock_ridge_name, lambda n: n)
        rr_tree.build(rr_source)
        joliet_tree = Tree(folder, name, joliet_name, simple_upper)
        joliet_tree.build(joliet_source)
        image = full_image(name, iso, session, work)
        size = os.path.getsize(image)
        if size % (16 * SECTOR):
            fail(name, f"image size {size} is not a multiple of 16 sectors")

        code, out = run(["xorriso", "-abort_on", "NEVER", "-indev", image, "-find", "/",
                         "-exec", "lsdl"])
        if code != 0 or "WARNING" in out or "SORRY" in out or "FAILURE" in out:
            fail(name, f"xorriso complains:\n{out[:3000]}")

        code, out = run(["isovfy", image])
        if "No errors found" not in out:
            fail(name, f"isovfy:\n{out[:3000]}")

        code, out = run(["isoinfo", "-d", "-i", image])
        if joliet and "Joliet with UCS level 3 found" not in out:
            fail(name, f"isoinfo -d shows no Joliet level 3:\n{out}")
        if rockridge and "Rock Ridge signatures version 1 found" not in out:
            fail(name, f"isoinfo -d shows no Rock Ridge:\n{out}")

        code, out = run(["isoinfo", "-f", "-i", image])
        primary = [line for line in out.splitlines() if line.startswith("/")]
        if len(set(primary)) != len(primary):
            fail(name, f"primary tree holds a name twice:\n{out}")
        if len(primary) != int(expect["primary-count"][0]):
            fail(name, f"primary tree has {len(primary)} names, not "
                       f"{expect['primary-count'][0]}:\n{out}")
        for wanted in expect.get("primary-name", []):
            if wanted not in primary:
                fail(name, f"primary tree lacks {wanted}:\n{out}")
        short = expect["shortnames"][0] == "1"
        pattern = (r"[A-Z0-9_]{1,8}(\.[A-Z0-9_]{0,3})?(;1)?" if short
                   else r"[A-Z0-9_]{1,31}|[A-Z0-9_]{1,29}\.[A-Z0-9_]*(;1)?")
        for line in primary:
            for part in line[1:].split("/"):
                if not re.fullmatch(pattern, part) or len(part.split(";")[0]) > 31:
                    fail(name, f"primary name {part} is not made of d-characters "
                               f"{'in 8.3 form' if short else 'within 31 characters'}")

        check_listings(name, image, rr_tree, joliet_tree, rockridge, joliet)

        if rockridge:
            target = os.path.join(work, "rr")
            code, out = run(["osirrox", "-in_charset", "UTF-8", "-indev", image,
                             "-extract", "/", target])
            if code != 0 or "WARNING" in out or "SORRY" in out or "FAILURE" in out:
                fail(name, f"osirrox extraction failed:\n{out[:3000]}")
            else:
                check_modes(name, target)
                make_writable(target)
                check_groups(name, "osirrox", rr_tree, target, lambda n: n, ROCK_RIDGE_BYTES,
                             utf8_bytes)
                diff_trees(name, "osirrox", target, rr_source)

        if joliet:
            target = os.path.join(work, "joliet")
            os.makedirs(target)
            code, out = run(["7z", "x", "-y", "-o" + target, image])
            if code != 0:
                fail(name, f"7z extraction failed:\n{out[:3000]}")
            else:
                boot_folder = os.path.join(target, "[BOOT]")
                boot_files = sorted(os.listdir(boot_folder)) if os.path.isdir(boot_folder) else []
                for number, (platform, lba, sectors, file) in enumerate(expect["boot"], 1):
                    matches = [f for f in boot_files if f.startswith(f"{number}-")]
                    if platform == "UEFI":
                        if not matches:
                            fail(name, f"7z extracted no boot image {number}")
                        else:
                            check_boot_image(name, "7z", os.path.join(boot_folder, matches[0]),
                                             data_of[file], True)
                shutil.rmtree(boot_folder, ignore_errors=True)
                check_groups(name, "7z", joliet_tree, target, simple_upper, JOLIET_UNITS,
                             utf16_units)
                diff_trees(name, "7z", target, joliet_source)

        if expect["boot"]:
            code, out = run(["xorriso", "-indev", image, "-report_el_torito", "plain"])
            rows = re.findall(r"El Torito boot img :\s+(\d+)\s+(\S+)\s+\S+\s+(\S+)\s+\S+\s+\S+"
                              r"\s+(\d+)\s+(\d+)", out)
            got = [(p, int(lba), int(size)) for _, p, _, size, lba in rows]
            want = [(p, lba, sectors) for p, lba, sectors, _ in expect["boot"]]
            if got != want:
                fail(name, f"El Torito entries {got}, expected {want}:\n{out}")
            target = os.path.join(work, "boot")
            code, out = run(["osirrox", "-indev", image, "-extract_boot_images", target + "/"])
            for number, (platform, lba, sectors, file) in enumerate(expect["boot"], 1):
                kind = "uefi" if platform == "UEFI" else "bios"
                check_boot_image(name, "osirrox",
                                 os.path.join(target, f"eltorito_img{number}_{kind}.img"),
                                 data_of[file], False)
    finally:
        make_writable(work)
        shutil.rmtree(work, ignore_errors=True)


BOOT_ROW = re.compile(r"El Torito boot img :\s+(\d+)\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+"
                      r"\s+(\d+)\s+(\d+)")


def boot_rows(image):
    """(platform, load size, LBA) of each El Torito entry xorriso reports."""
    code, out = run(["xorriso", "-indev", image, "-report_el_torito", "plain"])
    return [(p, int(size), int(lba)) for _, p, size, lba in BOOT_ROW.findall(out)], out


def check_efi_count(iso, efi_image):
    """Our entry for an EFI image past the 16-bit count against the one
    xorriso writes for the same image."""
    name = os.path.basename(iso)
    work = tempfile.mkdtemp(prefix="iso-efi-count-")
    try:
        root = os.path.join(work, "root")
        os.makedirs(root)
        shutil.copyfile(efi_image, os.path.join(root, "efi.img"))
        reference = os.path.join(work, "reference.iso")
        code, out = run(["xorriso", "-as", "mkisofs", "-quiet", "-o", reference,
                         "-e", "efi.img", "-no-emul-boot", root])
        if code != 0:
            fail(name, f"xorriso made no reference image:\n{out[:3000]}")
            return
        want, _ = boot_rows(reference)
        got, report = boot_rows(iso)
        if len(want) != 1 or want[0][0] != "UEFI":
            fail(name, f"xorriso's reference has the entries {want}")
            return
        if not got or any(p != "UEFI" or size != want[0][1] for p, size, _ in got):
            fail(name, f"El Torito entries {got}; xorriso writes the load size {want[0][1]} "
                       f"for this image:\n{report}")
        target = os.path.join(work, "boot")
        code, out = run(["osirrox", "-indev", iso, "-extract_boot_images", target + "/"])
        for number in range(1, len(got) + 1):
            check_boot_image(name, "osirrox", os.path.join(target, f"eltorito_img{number}_uefi.img"),
                             efi_image, False)
        print(f"{name}: load size {[size for _, size, _ in got]}, xorriso {want[0][1]}, "
              f"image {os.path.getsize(efi_image)} bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--efi-count":
        check_efi_count(sys.argv[2], sys.argv[3])
        for failure in failures:
            print("FAIL " + failure, file=sys.stderr)
        return 1 if failures else 0
    folder = sys.argv[1]
    names = sorted(f[:-4] for f in os.listdir(folder) if f.endswith(".iso"))
    if not names:
        print(f"no images in {folder}", file=sys.stderr)
        return 1
    for name in names:
        check_image(folder, name)
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    print(f"{len(names)} images checked, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
