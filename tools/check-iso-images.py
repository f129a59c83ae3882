#!/usr/bin/env python3
"""Judges the ISO images that the Wine test wrote, with Debian's tools.

Usage: check-iso-images.py FOLDER

For every FOLDER/NAME.iso, with NAME.files (INDEX<tab>PATH lines), NAME.data/
(the files' bytes) and NAME.expect beside it, the source trees are built here
(full names for Rock Ridge, each name cut to 64 UTF-16 units for Joliet), then:
- the image (with the sectors before its session start) ends on a multiple of
  16 sectors;
- xorriso lists the tree without SORRY or FAILURE;
- isovfy says "No errors found";
- isoinfo -d reports Joliet level 3 and Rock Ridge when the image has them;
- the primary tree (isoinfo -f) has every file and directory once;
- osirrox extracts the Rock Ridge tree equal to NAME.src with modes 0444/0555;
- 7z extracts the Joliet tree equal to NAME.joliet;
- xorriso reports the El Torito entries expected, and 7z and osirrox extract
  the boot images whole.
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


def cut_units(name, units):
    encoded = name.encode("utf-16-le")[:2 * units]
    return encoded.decode("utf-16-le", "ignore")


def build_tree(folder, name, target, cut):
    os.makedirs(target)
    with open(os.path.join(folder, name + ".files"), encoding="utf-8") as f:
        for line in f:
            index, path = line.rstrip("\n").split("\t", 1)
            parts = [cut_units(p, cut) if cut else p for p in path.split("/")]
            at = os.path.join(target, *parts)
            os.makedirs(os.path.dirname(at), exist_ok=True)
            shutil.copyfile(os.path.join(folder, name + ".data", index), at)


def check_image(folder, name):
    iso = os.path.join(folder, name + ".iso")
    expect = read_expect(os.path.join(folder, name + ".expect"))
    session = int(expect["session"][0])
    joliet = expect["joliet"][0] == "1"
    rockridge = expect["rockridge"][0] == "1"
    oemcp = expect["oemcp"][0]
    work = tempfile.mkdtemp(prefix=f"iso-{name}-")
    try:
        source = os.path.join(work, "src")
        joliet_source = os.path.join(work, "src-joliet")
        build_tree(folder, name, source, 0)
        build_tree(folder, name, joliet_source, 64)
        image = full_image(name, iso, session, work)
        size = os.path.getsize(image)
        if size % (16 * SECTOR):
            fail(name, f"image size {size} is not a multiple of 16 sectors")

        code, out = run(["xorriso", "-abort_on", "NEVER", "-indev", image, "-find", "/",
                         "-exec", "lsdl"])
        if code != 0 or "SORRY" in out or "FAILURE" in out:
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

        if rockridge:
            target = os.path.join(work, "rr")
            code, out = run(["osirrox", "-in_charset", f"cp{oemcp}", "-indev", image,
                             "-extract", "/", target])
            if code != 0 or "SORRY" in out or "FAILURE" in out:
                fail(name, f"osirrox extraction failed:\n{out[:3000]}")
            else:
                check_modes(name, target)
                make_writable(target)
                diff_trees(name, "osirrox", target, source)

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
                                             os.path.join(source, file), True)
                shutil.rmtree(boot_folder, ignore_errors=True)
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
                                 os.path.join(source, file), False)
    finally:
        make_writable(work)
        shutil.rmtree(work, ignore_errors=True)


def main():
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
