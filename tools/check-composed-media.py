#!/usr/bin/env python3
"""Checks media the job composed, with Debian's tools only.

  check-composed-media.py efi IMG
      IMG is a nested EFI boot image: fsck.fat accepts it as FAT16, it is
      labelled ZBOOTVOL, holds the EFI loader set under efi/boot and the
      64-bit files at the root, and its syslinux.cfg reaches them through
      "../../".
  check-composed-media.py iso ISO EFIIMG
      ISO was streamed from a composed list: xorriso reads it without
      complaint, its El Torito catalog has a BIOS entry and an EFI entry
      whose image is EFIIMG, and every file that the EFI image also holds
      with the same bytes lies inside that image on the ISO (stored once),
      while files with other bytes (the BIOS libutil.c32) lie outside.
  check-composed-media.py program ISO EXTRAS EFIOUT
      ISO was written by the program with the files and folders of EXTRAS
      added: besides the iso checks, isovfy finds no errors, isoinfo sees
      Joliet level 3 and Rock Ridge, the El Torito catalog has exactly one
      BIOS entry (no emulation, load size 4, boot-info table) and one UEFI
      entry, whose image (extracted by xorriso into EFIOUT) passes the efi
      checks; every file under EXTRAS is on the image with equal bytes under
      its name (read through Joliet; names without non-ASCII letters also
      through Rock Ridge).
"""
import os
import re
import subprocess
import sys
import tempfile

EFI_FILES = ["efi/boot/bootx64.efi", "efi/boot/ldlinux.e64", "efi/boot/libutil.c32",
             "efi/boot/syslinux.cfg", "kernel64", "zfstui", "zfstui64", "lzfsbase.bin",
             "lzfsbs64.bin", "zm_scsi.b64", "zm_pata.b64", "zm_usb.b64", "zm_pcard.b64",
             "zm_video.b64", "zm_other.b64", "zmconfig.bin"]
SHARED = ["kernel64", "zfstui", "zfstui64", "lzfsbase.bin", "lzfsbs64.bin", "zm_scsi.b64",
          "zm_other.b64"]
NOT_SHARED = ["kernel32", "libutil.c32", "zm_scsi.b32", "isolinux.bin"]


def fail(message):
    print("check-composed-media: " + message, file=sys.stderr)
    sys.exit(1)


def run(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, errors="replace", **kw)
    return result.returncode, result.stdout + result.stderr


def mtools_env():
    env = dict(os.environ)
    env["MTOOLS_SKIP_CHECK"] = "1"
    return env


def efi_file(image, path, out):
    code, text = run(["mcopy", "-n", "-i", image, "::" + path, out], env=mtools_env())
    if code:
        fail("mcopy %s from %s: %s" % (path, image, text))
    with open(out, "rb") as f:
        return f.read()


def check_efi(image):
    code, text = run(["fsck.fat", "-n", "-v", image])
    if code or "16 bit entries" not in text:
        fail("fsck.fat on %s:\n%s" % (image, text))
    code, text = run(["mlabel", "-s", "-i", image, "::"], env=mtools_env())
    if code or "ZBOOTVOL" not in text:
        fail("mlabel on %s:\n%s" % (image, text))
    with tempfile.TemporaryDirectory() as scratch:
        for path in EFI_FILES:
            efi_file(image, path, os.path.join(scratch, "f"))
        config = efi_file(image, "efi/boot/syslinux.cfg", os.path.join(scratch, "cfg")).decode()
    if not config.startswith("DEFAULT ../../kernel64 vga=normal initrd=../../lzfsbase.bin,"):
        fail("efi/boot/syslinux.cfg:\n" + config)
    for name in ["zfstui64", "zmconfig.bin", "lzfsbs64.bin"]:
        if "../../" + name not in config:
            fail("efi/boot/syslinux.cfg does not name ../../%s:\n%s" % (name, config))
    print("EFI image %s: FAT16, ZBOOTVOL, %d files, configuration through ../../"
          % (image, len(EFI_FILES)))


def report_lba(iso):
    code, text = run(["xorriso", "-abort_on", "NEVER", "-indev", iso, "-find", "/",
                      "-exec", "report_lba"])
    if code:
        fail("xorriso report_lba:\n" + text)
    places = {}
    for line in text.splitlines():
        # File data  : LBA , Blocks , Filesize , path
        m = re.match(r"File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*,\s*'(.*)'", line)
        if m:
            places[m.group(4).lstrip("/")] = (int(m.group(1)), int(m.group(3)))
    return places


def el_torito(iso):
    code, text = run(["xorriso", "-abort_on", "NEVER", "-indev", iso, "-report_el_torito",
                      "plain"])
    if code:
        fail("report_el_torito:\n" + text)
    entries = []
    for line in text.splitlines():
        m = re.match(r"El Torito boot img\s*:\s*\d+\s+(\S+)\s+\S+\s+\S+\s+\S+\s+\S+\s+(\d+)\s+(\d+)",
                     line)
        if m:
            entries.append((m.group(1), int(m.group(2)), int(m.group(3))))
    return entries, text


def check_iso(iso, efi_image):
    code, text = run(["xorriso", "-abort_on", "NEVER", "-indev", iso, "-find", "/",
                      "-exec", "lsdl"])
    # A WARNING is a fault too: xorriso reports a name collision only so.
    if code or any(word in text for word in ("SORRY", "FAILURE", "WARNING")):
        fail("xorriso lsdl:\n" + text)
    entries, report = el_torito(iso)
    platforms = [e[0] for e in entries]
    if "BIOS" not in platforms or "UEFI" not in platforms:
        fail("El Torito entries:\n" + report)
    with open(efi_image, "rb") as f:
        efi = f.read()
    with open(iso, "rb") as f:
        iso_bytes = f.read()
    efi_start = None
    for start in range(0, len(iso_bytes) - len(efi) + 1, 2048):
        if iso_bytes[start:start + 512] == efi[:512] and iso_bytes[start:start + len(efi)] == efi:
            efi_start = start
            break
    if efi_start is None:
        fail("the EFI image is not stored whole in the ISO image")
    uefi = [e for e in entries if e[0] == "UEFI"][0]
    if uefi[2] * 2048 != efi_start:
        fail("the UEFI entry points at LBA %d, the image lies at %d" % (uefi[2], efi_start // 2048))
    places = report_lba(iso)
    end = efi_start + len(efi)
    with tempfile.TemporaryDirectory() as scratch:
        for name in SHARED:
            if name not in places:
                fail("%s is not on the ISO image" % name)
            lba, size = places[name]
            at = lba * 2048
            if not efi_start <= at < end:
                fail("%s lies at byte %d, outside the EFI image [%d, %d)" % (name, at, efi_start, end))
            inside = efi_file(efi_image, name, os.path.join(scratch, "f"))
            if iso_bytes[at:at + size] != inside:
                fail("%s on the ISO differs from the EFI image's file" % name)
        for name in NOT_SHARED:
            if name not in places:
                fail("%s is not on the ISO image" % name)
            at = places[name][0] * 2048
            if efi_start <= at < end:
                fail("%s lies inside the EFI image although its bytes differ" % name)
    print("ISO %s: BIOS and UEFI entries, EFI image at LBA %d, %d files stored once"
          % (iso, efi_start // 2048, len(SHARED)))


def extracted_tree(iso, joliet, out):
    """The image's files under out: through its Joliet tree with 7z
    (xorriso 1.5.4 keeps reading the Rock Ridge names even with -rockridge
    off), through Rock Ridge with osirrox."""
    env = dict(os.environ, LC_ALL="C.UTF-8")
    os.makedirs(out)
    if joliet:
        code, text = run(["7z", "x", "-o" + out, iso], env=env)
    else:
        code, text = run(["xorriso", "-abort_on", "NEVER", "-osirrox", "on", "-indev", iso,
                          "-extract", "/", out], env=env)
    if code or any(word in text for word in ("SORRY", "FAILURE", "WARNING")):
        fail("extraction (%s):\n%s" % ("Joliet" if joliet else "Rock Ridge", text))


def check_extras(iso, extras):
    """Every file under EXTRAS lies on the image: files given alone at the
    root under their own name, the folder's files under their path below
    it."""
    expected = {}
    for entry in sorted(os.listdir(extras)):
        full = os.path.join(extras, entry)
        if os.path.isdir(full):
            for folder, _, files in os.walk(full):
                for name in files:
                    path = os.path.join(folder, name)
                    expected[os.path.relpath(path, full)] = path
        else:
            expected[entry] = full
    with tempfile.TemporaryDirectory() as scratch:
        for joliet in (True, False):
            out = os.path.join(scratch, "joliet" if joliet else "rr")
            extracted_tree(iso, joliet, out)
            for name, source in expected.items():
                if not joliet and not name.isascii():
                    continue
                got = os.path.join(out, name)
                if not os.path.isfile(got):
                    fail("%s is not on the image (%s)" % (name, "Joliet" if joliet else "Rock Ridge"))
                with open(got, "rb") as a, open(source, "rb") as b:
                    if a.read() != b.read():
                        fail("%s on the image differs from %s" % (name, source))
    return len(expected)


def check_program_iso(iso, extras, efi_out):
    entries, report = el_torito(iso)
    bios = [line for line in report.splitlines() if re.match(r"El Torito boot img\s*:\s*\d+\s+BIOS", line)]
    uefi = [line for line in report.splitlines() if re.match(r"El Torito boot img\s*:\s*\d+\s+UEFI", line)]
    if len(entries) != 2 or len(bios) != 1 or len(uefi) != 1:
        fail("expected one BIOS and one UEFI entry:\n" + report)
    # El Torito boot img :   1  BIOS  y   none  0x0000  0x00      4     LBA
    fields = bios[0].split(":", 1)[1].split()
    if fields[3] != "none" or fields[6] != "4":
        fail("the BIOS entry is not a no-emulation image of load size 4:\n" + report)
    if not re.search(r"El Torito img opts\s*:\s*1\s+.*boot-info-table", report):
        fail("xorriso sees no boot-info table in the BIOS image:\n" + report)
    check_boot_info_table(iso, entries)
    with tempfile.TemporaryDirectory() as scratch:
        code, text = run(["xorriso", "-abort_on", "NEVER", "-osirrox", "on", "-indev", iso,
                          "-extract_boot_images", scratch + "/"])
        if code:
            fail("xorriso -extract_boot_images:\n" + text)
        images = sorted(os.listdir(scratch))
        uefi_images = [n for n in images if "uefi" in n.lower()]
        if len(uefi_images) != 1:
            fail("extracted boot images: %s\n%s" % (images, text))
        with open(os.path.join(scratch, uefi_images[0]), "rb") as f:
            efi = f.read()
    with open(efi_out, "wb") as f:
        f.write(efi)
    check_efi(efi_out)
    check_iso(iso, efi_out)
    code, text = run(["isovfy", iso])
    if code or "No errors found" not in text:
        fail("isovfy:\n" + text)
    code, text = run(["isoinfo", "-d", "-i", iso])
    if code or "Joliet with UCS level 3" not in text or "Rock Ridge signatures" not in text:
        fail("isoinfo -d:\n" + text)
    count = check_extras(iso, extras)
    print("program ISO %s: one BIOS and one UEFI entry, %d extra files equal" % (iso, count))


def check_boot_info_table(iso, entries):
    """The isolinux boot-info table at bytes 8-23 of the BIOS image names
    the primary volume descriptor (16), the image's own LBA and length."""
    bios = [e for e in entries if e[0] == "BIOS"][0]
    lba = bios[2]
    with open(iso, "rb") as f:
        f.seek(lba * 2048)
        head = f.read(64)
    pvd, own = int.from_bytes(head[8:12], "little"), int.from_bytes(head[12:16], "little")
    if pvd != 16 or own != lba:
        fail("no boot-info table in the BIOS image at LBA %d (pvd %d, own %d)" % (lba, pvd, own))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "efi":
        check_efi(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "iso":
        check_iso(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "program":
        check_program_iso(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
