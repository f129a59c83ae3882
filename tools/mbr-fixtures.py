#!/usr/bin/env python3
"""Master boot record fixtures and their judges, on the Linux side.

  mbr-fixtures.py prepare DIR STUB
      Partition tables made by sfdisk (and a few hand-made damaged ones) into
      DIR: NAME.img, its sector 0 as NAME.mbr, sfdisk's view as NAME.json,
      and cases.txt, the list the Wine test works through. Disk images for
      the boot runs get the partition boot sector STUB (a raw 512-byte sector)
      in their partitions.
  mbr-fixtures.py check DIR BOOTCODE
      Judges what the Wine test wrote: partition lists against sfdisk -J,
      activated sectors against sfdisk --activate byte for byte, boot code
      copies against the built code BOOTCODE, built MBRs against sfdisk.
  mbr-fixtures.py embed-limit SCRIPT
      Runs the build's embedding script SCRIPT on 441 bytes (it must fail)
      and on 439 bytes (it must pad them to 440 with one zero).
  mbr-fixtures.py boot DIR [NAME...]
      Boots the disk images with the sectors the Wine test wrote under qemu
      (SeaBIOS, TCG) and waits for each case's screen and serial texts.
"""
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SECTOR = 512
MIB = 1 << 20
EXTENDED = {0x05, 0x0F, 0x85}


def run(*args, stdin=None):
    return subprocess.run(args, input=stdin, capture_output=True, text=True, check=True).stdout


def sfdisk_json(image):
    """sfdisk's partition list, or None when it sees no table."""
    out = subprocess.run(["sfdisk", "-J", image], capture_output=True, text=True)
    if out.returncode != 0:
        return None
    return json.loads(out.stdout)["partitiontable"]


def primaries(table):
    """sfdisk's primary partitions (node numbers 1-4), extended ones left out."""
    result = []
    if table is None:
        return result
    for p in table.get("partitions", []):
        number = int(p["node"][len(p["node"].rstrip("0123456789")):])
        kind = int(p["type"], 16)
        if number > 4 or kind in EXTENDED:
            continue
        result.append((p["start"], p["size"], 1 if p.get("bootable") else 0, kind))
    return result


def partition_number(table, start):
    for p in table.get("partitions", []):
        number = int(p["node"][len(p["node"].rstrip("0123456789")):])
        if number <= 4 and p["start"] == start and int(p["type"], 16) not in EXTENDED:
            return number
    return None


def make_image(path, size_mib, script):
    with open(path, "wb") as f:
        f.truncate(size_mib * MIB)
    if script is not None:
        run("sfdisk", "-q", "--no-reread", "--no-tell-kernel", path, stdin=script)


def read_sector(path, lba=0):
    with open(path, "rb") as f:
        f.seek(lba * SECTOR)
        return bytearray(f.read(SECTOR))


def write_sector(path, data, lba=0):
    with open(path, "r+b") as f:
        f.seek(lba * SECTOR)
        f.write(bytes(data))


def chs(lba, heads=255, sectors=63):
    cylinder, rest = divmod(lba, heads * sectors)
    head, sector = divmod(rest, sectors)
    sector += 1
    if cylinder > 1023:
        cylinder, head, sector = 1023, heads - 1, sectors
    return bytes([head, (sector & 0x3F) | ((cylinder >> 2) & 0xC0), cylinder & 0xFF])


def entry(status, kind, start, count, with_chs=True):
    if with_chs:
        first, last = chs(start), chs(start + count - 1)
    else:
        first = last = bytes(3)
    return bytes([status]) + first + bytes([kind]) + last + struct.pack("<II", start, count)


# name: (image size in MiB, sfdisk script or None, start LBAs to activate)
TABLES = {
    "one": (16, "label: dos\nlabel-id: 0x11111111\n2048,8192,c\n", [2048, 4096]),
    "two": (16, "label: dos\nlabel-id: 0x22222222\n2048,4096,c,*\n,8192,83\n", [6144, 2048]),
    "three": (32, "label: dos\nlabel-id: 0x33333333\n2048,4096,b\n,4096,7,*\n,4096,83\n",
              [2048, 10240, 6144]),
    "four": (32, "label: dos\nlabel-id: 0x44444444\n2048,4096,c\n,4096,83\n,4096,82\n,4096,7,*\n",
             [14336, 2048, 99]),
    "extended": (64, "label: dos\nlabel-id: 0x55555555\n2048,4096,c,*\n,8192,83\n,20000,5\n"
                 ",4096,83\n,4096,82\n", [34816, 6144, 14336]),
    "extended-lba": (64, "label: dos\nlabel-id: 0x66666666\n2048,4096,e\n,30000,f\n,4096,c\n",
                     [2048, 4096]),
    "gpt": (16, "label: gpt\n,4096,L\n", [1]),
    "superfloppy": (2, None, []),
    "zero-signed": (1, None, []),
    "zero": (1, None, []),
    "unsigned": (16, "label: dos\nlabel-id: 0x77777777\n2048,4096,c\n", []),
    "overlap": (16, None, [2048, 4096]),
}

# name: texts on the screen (through sgabios) and on COM1, in this order
BOOTS = {
    "boot-second": ["Using drive 0, partition 1.", "STUB PART-TWO DL=80 LBA=00001800 END"],
    "boot-force-chs": ["!Using drive 0, partition 1;", "STUB PART-TWO DL=80 LBA=00001800 END"],
    # Shift held down while the code starts: a beep, then the CHS read.
    "boot-shift": ["Booting from Hard Disk", "\x07", "!Using drive 0, partition 1;",
                   "STUB PART-TWO DL=80 LBA=00001800 END"],
    "boot-none-active": ["No active partition"],
    "boot-no-os": ["Using drive 0, partition 0.", "No O/S"],
    "boot-past-end": ["Using drive 0, partition 0.;", "Read error"],
    "boot-floppy": ["MBR on floppy or old BIOS", "Using drive 0, partition 1.",
                    "STUB PART-TWO DL=80 LBA=00001800 END"],
    "boot-created": ["Using drive 0, partition 0.", "STUB CREATED1 DL=80 LBA=00000800 END"],
    "boot-created-chs": ["!Using drive 0, partition 0;", "STUB CREATED1 DL=80 LBA=00000800 END"],
}
BOOT_DISK_MIB = 16
# Built MBRs: name, type, start, count, disk signature
CREATED = [
    ("created-small", 0x0C, 2048, 2048, 0x0BADCAFE),
    ("created-large", 0x07, 63, 70000000, 0x12345678),
    ("created-huge", 0x0C, 2048, 4294965248, 0xFEEDF00D),
]


def named_stub(stub, name):
    sector = bytearray(stub)
    sector[3:11] = name.encode().ljust(8, b" ")
    return sector


def prepare(folder, stub_path):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    stub = open(stub_path, "rb").read()
    assert len(stub) == SECTOR and stub[510:] == b"\x55\xaa", "the stub is no boot sector"
    cases = []
    for name, (size, script, activations) in TABLES.items():
        image = os.path.join(folder, name + ".img")
        make_image(image, size, script)
        if name == "superfloppy":
            os.remove(image)
            run("mkfs.fat", "-C", image, "1440")
        elif name == "zero-signed":
            write_sector(image, bytes(510) + b"\x55\xaa")
        elif name == "overlap":
            sector = bytearray(510) + b"\x55\xaa"
            sector[440:444] = struct.pack("<I", 0x88888888)
            sector[446:462] = entry(0x80, 0x0C, 2048, 8192)
            sector[462:478] = entry(0, 0x83, 4096, 8192)
            write_sector(image, sector)
        table = sfdisk_json(image)
        if name == "unsigned":
            # sfdisk sees nothing without the signature; the listing must
            # still be the one of the signed table.
            sector = read_sector(image)
            sector[510:512] = b"\0\0"
            write_sector(image, sector)
        with open(os.path.join(folder, name + ".json"), "w") as f:
            json.dump(table, f)
        with open(os.path.join(folder, name + ".mbr"), "wb") as f:
            f.write(read_sector(image))
        cases.append("table %s %s" % (name, " ".join(str(a) for a in activations)))

    # Boot disks: two partitions with the stub in each, the boot code and the
    # active flag come from the Wine test.
    for name in BOOTS:
        if name.startswith("boot-created"):
            continue
        image = os.path.join(folder, name + ".img")
        make_image(image, BOOT_DISK_MIB,
                   "label: dos\nlabel-id: 0x99999999\n2048,4096,c\n,4096,83\n")
        write_sector(image, named_stub(stub, "PART-ONE"), 2048)
        write_sector(image, named_stub(stub, "PART-TWO"), 6144)
        activate = 6144
        if name == "boot-none-active":
            activate = "-"
        elif name == "boot-no-os":
            activate = 2048
            sector = named_stub(stub, "PART-ONE")
            sector[510:512] = b"\0\0"
            write_sector(image, sector, 2048)
        elif name == "boot-past-end":
            sector = read_sector(image)
            sector[446:462] = entry(0, 0x0C, 40000000, 4096)
            write_sector(image, sector)
            activate = 40000000
        with open(os.path.join(folder, name + ".mbr"), "wb") as f:
            f.write(read_sector(image))
        cases.append("boot %s %s" % (name, activate))
    for name, kind, start, count, signature in CREATED:
        cases.append("create %s %d %d %d %d" % (name, kind, start, count, signature))
    for name in ("boot-created", "boot-created-chs"):
        image = os.path.join(folder, name + ".img")
        make_image(image, BOOT_DISK_MIB, None)
        write_sector(image, named_stub(stub, "CREATED1"), 2048)
        cases.append("create %s %d %d %d %d" % (name, 0x0C, 2048, 4096, 0x5EED5EED))
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(cases) + "\n")


class Judge:
    def __init__(self):
        self.faults = []

    def expect(self, ok, text):
        if not ok:
            self.faults.append(text)


def parse_list(text):
    if text.strip() == "refused":
        return None
    rows = []
    for line in text.splitlines():
        if line.strip():
            start, count, active, kind = line.split()
            rows.append((int(start), int(count), int(active), int(kind, 16)))
    return rows


def check(folder, bootcode_path):
    judge = Judge()
    code = open(bootcode_path, "rb").read()
    judge.expect(len(code) == 440, "the built boot code is %d bytes, not 440" % len(code))
    crc = open(os.path.join(folder, "out", "crc.txt")).read().strip()
    judge.expect(int(crc, 16) == zlib.crc32(code),
                 "boot code CRC %s, zlib says %08x" % (crc, zlib.crc32(code)))
    out = os.path.join(folder, "out")
    for line in open(os.path.join(folder, "cases.txt")).read().splitlines():
        kind, name, *rest = line.split()
        if kind == "table":
            check_table(judge, folder, out, name, [int(a) for a in rest], code)
        elif kind == "create":
            check_created(judge, out, name, *[int(v) for v in rest], code)
    for fault in judge.faults:
        print("FAULT:", fault)
    if judge.faults:
        sys.exit(1)
    print("mbr-fixtures: every answer agrees with sfdisk and the built code")


def check_table(judge, folder, out, name, activations, code):
    original = open(os.path.join(folder, name + ".mbr"), "rb").read()
    table = json.load(open(os.path.join(folder, name + ".json")))
    listed = parse_list(open(os.path.join(out, name + ".list")).read())
    if name == "zero":
        expected = None  # no signature, no entries: nothing to trust
    elif name == "gpt":
        # The protective entry is what the sector holds (sfdisk's nested
        # view of the same sector; --activate acts on it as well).
        table = json.loads(run("sfdisk", "-J", "--label-nested", "dos",
                               os.path.join(folder, name + ".img")))["partitiontable"]
        expected = primaries(table)
    else:
        expected = primaries(table)
    judge.expect(listed == expected, "%s: listed %s, sfdisk says %s" % (name, listed, expected))

    copied = open(os.path.join(out, name + ".code.mbr"), "rb").read()
    judge.expect(copied[:440] == code, "%s: bytes 0-439 are not the built code" % name)
    judge.expect(copied[440:] == original[440:], "%s: the boot code copy changed 440-511" % name)

    for start in activations:
        result = open(os.path.join(out, "%s.active-%d.result" % (name, start))).read().strip()
        got = open(os.path.join(out, "%s.active-%d.mbr" % (name, start)), "rb").read()
        number = partition_number(table, start) if table else None
        if number is None:
            judge.expect(result == "none", "%s: start %d matched an entry" % (name, start))
            judge.expect(got == original, "%s: start %d matched nothing but the sector changed"
                         % (name, start))
            continue
        scratch = tempfile.NamedTemporaryFile(delete=False)
        scratch.close()
        try:
            shutil.copyfile(os.path.join(folder, name + ".img"), scratch.name)
            run("sfdisk", "--activate", "--no-reread", "--no-tell-kernel", scratch.name,
                str(number))
            reference = bytes(read_sector(scratch.name))
        finally:
            os.remove(scratch.name)
        judge.expect(result == "found", "%s: start %d not found" % (name, start))
        judge.expect(got == reference, "%s: activating %d differs from sfdisk --activate %d at %s"
                     % (name, start, number,
                        [i for i in range(SECTOR) if got[i] != reference[i]][:8]))


def check_created(judge, out, name, kind, start, count, signature, code):
    sector = open(os.path.join(out, name + ".created.mbr"), "rb").read()
    judge.expect(len(sector) == SECTOR, "%s: %d bytes" % (name, len(sector)))
    judge.expect(sector[:440] == code, "%s: not the built code" % name)
    judge.expect(sector[444:446] == b"\0\0" and sector[462:510] == bytes(48),
                 "%s: stray bytes beside the first entry" % name)
    expected_entry = entry(0x80, kind, start, count)
    judge.expect(sector[446:462] == expected_entry, "%s: entry %s, expected %s"
                 % (name, sector[446:462].hex(), expected_entry.hex()))
    scratch = tempfile.NamedTemporaryFile(delete=False)
    scratch.close()
    try:
        with open(scratch.name, "wb") as f:
            f.truncate((start + count) * SECTOR)
        write_sector(scratch.name, sector)
        table = sfdisk_json(scratch.name)
        judge.expect(table is not None, "%s: sfdisk sees no table" % name)
        if table:
            judge.expect(int(table["id"], 16) == signature, "%s: disk id %s" % (name, table["id"]))
            judge.expect(primaries(table) == [(start, count, 1, kind)],
                         "%s: sfdisk lists %s" % (name, primaries(table)))
    finally:
        os.remove(scratch.name)


def in_order(text, texts):
    at = 0
    for t in texts:
        at = text.find(t, at)
        if at < 0:
            return False
        at += len(t)
    return True


class ShiftKey:
    """Holds Shift down through qemu's QMP socket once SeaBIOS waits at its
    boot menu prompt, after the keyboard is set up and before the MBR runs."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="qmp")
        self.path = os.path.join(self.folder, "qmp.sock")
        self.stream = None

    def args(self):
        return ["-qmp", "unix:%s,server=on,wait=off" % self.path,
                "-boot", "menu=on,splash-time=1500"]

    def poll(self, text):
        if self.stream is None and "Press ESC for boot menu" in text:
            sock = socket.socket(socket.AF_UNIX)
            sock.connect(self.path)
            self.stream = sock.makefile("rw")
            self.stream.readline()
            for command in ({"execute": "qmp_capabilities"},
                            {"execute": "input-send-event", "arguments": {"events": [
                                {"type": "key", "data": {"down": True, "key": {
                                    "type": "qcode", "data": "shift"}}}]}}):
                self.stream.write(json.dumps(command) + "\n")
                self.stream.flush()
                answer = json.loads(self.stream.readline())
                if "return" not in answer:
                    raise RuntimeError("qmp: %s" % answer)

    def close(self):
        if self.stream is not None:
            self.stream.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def qemu_boot(image, texts, extra, log, shift=None, timeout=30):
    args = ["qemu-system-i386", "-machine", "pc,accel=tcg", "-m", "32", "-display", "none",
            "-no-reboot", "-nodefaults", "-vga", "none", "-monitor", "none",
            # sgabios copies the BIOS teletype output to the serial port.
            "-device", "sga", "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
            "-serial", "file:" + log] + extra + (shift.args() if shift else [])
    with open(log, "w"):
        pass
    # qemu's own messages (sgabios is marked deprecated) go beside the log.
    with open(log + ".qemu", "w") as messages:
        proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=messages,
                                stderr=subprocess.STDOUT)
    deadline = time.monotonic() + timeout
    seen = False
    try:
        while time.monotonic() < deadline:
            text = open(log, "rb").read().decode("latin-1")
            if in_order(text, texts):
                seen = True
                break
            if proc.poll() is not None:
                text = open(log, "rb").read().decode("latin-1")
                seen = in_order(text, texts)
                break
            if shift:
                shift.poll(text)
            time.sleep(0.05 if shift else 0.2)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    return seen, open(log, "rb").read().decode("latin-1")


def boot(folder, names):
    out = os.path.join(folder, "out")
    faults = 0
    for name in names or list(BOOTS):
        texts = BOOTS[name]
        image = os.path.join(folder, name + ".img")
        disk = os.path.join(folder, name + ".run.img")
        shutil.copyfile(image, disk)
        mbr_file = name + (".created.mbr" if name.startswith("boot-created") else ".boot.mbr")
        sector = bytearray(open(os.path.join(out, mbr_file), "rb").read())
        if name.endswith("-chs"):
            sector[436] = 1  # the byte the Shift key would set
        write_sector(disk, sector)
        heads_sectors = "lcyls=%d,lheads=255,lsecs=63" % (BOOT_DISK_MIB * MIB // SECTOR // 16065)
        drive = ["-drive", "file=%s,format=raw,if=none,id=hd" % disk,
                 "-device", "ide-hd,drive=hd," + heads_sectors]
        extra = drive
        if name == "boot-floppy":
            floppy = os.path.join(folder, name + ".floppy.img")
            with open(floppy, "wb") as f:
                f.write(bytes(sector) + bytes(1474560 - SECTOR))
            extra = ["-drive", "file=%s,format=raw,if=floppy" % floppy, "-boot", "a"] + drive
        log = os.path.join(folder, name + ".serial.log")
        started = time.monotonic()
        shift = ShiftKey() if name == "boot-shift" else None
        try:
            seen, text = qemu_boot(disk, texts, extra, log, shift)
        finally:
            if shift:
                shift.close()
        os.remove(disk)
        if seen:
            print("%s: seen after %.1f s: %s" % (name, time.monotonic() - started, texts))
        else:
            faults += 1
            print("FAULT: %s: not seen: %s\n--- serial log:\n%s" % (name, texts, text[-1500:]))
    sys.exit(1 if faults else 0)


def embed_limit(script):
    scratch = tempfile.mkdtemp()
    try:
        def embed(data):
            raw = os.path.join(scratch, "code.raw")
            with open(raw, "wb") as f:
                f.write(data)
            for leftover in ("code.bin", "code.h"):
                if os.path.exists(os.path.join(scratch, leftover)):
                    os.remove(os.path.join(scratch, leftover))
            done = subprocess.run(
                ["cmake", "-DINPUT=" + raw, "-DSIZE=440",
                 "-DPADDED=" + os.path.join(scratch, "code.bin"),
                 "-DHEADER=" + os.path.join(scratch, "code.h"), "-DNAME=kCode", "-P", script],
                capture_output=True, text=True)
            return done.returncode
        faults = []
        if embed(bytes(range(256)) + bytes(185)) == 0:
            faults.append("441 bytes were taken")
        if os.path.exists(os.path.join(scratch, "code.h")):
            faults.append("a header was written for 441 bytes")
        short = bytes((i * 7 + 1) % 256 for i in range(439))
        if embed(short) != 0:
            faults.append("439 bytes were refused")
        else:
            padded = open(os.path.join(scratch, "code.bin"), "rb").read()
            if padded != short + b"\0":
                faults.append("439 bytes padded to %d bytes, not 440 ending in one zero"
                              % len(padded))
            header = open(os.path.join(scratch, "code.h")).read()
            values = [int(v, 16) for v in header.split("{", 1)[1].split("}")[0].replace(
                ",", " ").split()]
            if "kCode[440]" not in header or values != list(short + b"\0"):
                faults.append("the header does not hold the 440 padded bytes")
        for fault in faults:
            print("FAULT:", fault)
        if faults:
            sys.exit(1)
        print("mbr-fixtures: 441 bytes refused, 439 bytes padded to 440")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main(argv):
    if len(argv) >= 4 and argv[1] == "prepare":
        prepare(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "check":
        check(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "embed-limit":
        embed_limit(argv[2])
    elif len(argv) >= 3 and argv[1] == "boot":
        boot(argv[2], argv[3:])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
