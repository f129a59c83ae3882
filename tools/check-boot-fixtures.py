#!/usr/bin/env python3
"""Checks the boot-loader fixtures of prepare-boot-loaders.sh and the qemu
boot harness against Debian's own tools.

Usage: check-boot-fixtures.py CHECK FIXTURES [WORKDIR]

  loader   The unpatched loader cut out of the installer equals every
           installed LDLINUX.SYS but for the fields the installer fills in,
           and those fields agree with the placement description: the
           first-sector pointer in the boot sector, the extent table, the ADV
           pointers and the ADV sectors. The installed boot sector equals the
           cut one outside the BPB but for the first-sector pointer. The
           description's clusters equal what mshowfat lists.
  fsck     fsck.fat -n -v accepts every reference image with its FAT width.
  bios-fat SeaBIOS boots the FAT16 reference image (fragmented loader) with a
           SERIAL 0 configuration whose default kernel is missing.
  bios-iso SeaBIOS boots an isolinux ISO from the CD drive, same config;
           the boot-info table xorriso wrote names the PVD, the boot image's
           LBA and size that xorriso reports, and its checksum (Python).
  efi-iso  OVMF starts the El Torito EFI entry of an ISO.
  efi-disk OVMF boots that ISO's EFI FAT image attached as a disk to the
           configuration's load failure.
  harness-limit  The harness fails a boot whose text never comes once its
           time limit passes, and not much later.

The fields the installer fills in were found by comparing the cut loader with
installs at several placements (FAT12, a fragmented FAT16, FAT32 in a
subdirectory); the check locates them through the loader's own header, so it
fails when an install changes anything else.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MAGIC = 0x3EB202FE
ADV_HEAD = (0x5A2D2FA5, 0xA3041767)
ADV_TAIL = 0xDD28BF64
MISSING_KERNEL_CFG = ('SERIAL 0 115200\nPROMPT 0\nTIMEOUT 1\nDEFAULT missing\n'
                      'LABEL missing\n  KERNEL /nokernel\n')
LOAD_FAILED = 'Loading /nokernel... failed'
REFERENCES = (('fat12', 12, 'LDLINUX.SYS', '/'),
              ('fat16', 16, 'LDLINUX.SYS', '/'),
              ('fat32', 32, 'BOOT/SYSLINUX/LDLINUX.SYS', '/boot/syslinux/'))
failures = []


def fail(message):
    failures.append(message)
    print('FAIL ' + message)


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def u64(b, o):
    return struct.unpack_from('<Q', b, o)[0]


def run(cmd, **kw):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    return subprocess.run(cmd, capture_output=True, text=True, env=env, **kw)


def header(loader):
    """Offsets the unpatched loader names for the fields an install fills."""
    pa = next(o for o in range(0, len(loader), 4) if u32(loader, o) == MAGIC)
    ext = u16(loader, pa + 22)
    return {
        'patch_area': pa, 'adv_pointers': u16(loader, ext),
        'directory': (u16(loader, ext + 2), u16(loader, ext + 4)),
        'extents': (u16(loader, ext + 10), u16(loader, ext + 12)),
        'first_sector': (u16(loader, ext + 14), u16(loader, ext + 16)),
    }


def check_loader(fixtures):
    loader = open(os.path.join(fixtures, 'loader', 'ldlinux.sys'), 'rb').read()
    boot = open(os.path.join(fixtures, 'loader', 'bootsect.bin'), 'rb').read()
    if len(boot) != 512 or boot[:3] != b'\xeb\x58\x90' or boot[510:] != b'\x55\xaa':
        fail('bootsect.bin is not a 512-byte boot sector')
    if len(loader) % 512 or loader[:15] != b'\r\nSYSLINUX 6.04':
        fail('ldlinux.sys is not a whole number of sectors with its banner')
        return
    h = header(loader)
    pa = h['patch_area']
    dir_at, dir_len = h['directory']
    tab_at, tab_count = h['extents']
    may_differ = [(pa + 8, pa + 20), (tab_at, tab_at + 10 * tab_count),
                  (h['adv_pointers'], h['adv_pointers'] + 16),
                  (dir_at, dir_at + dir_len)]
    d = len(loader) // 512

    for name, bits, path, directory in REFERENCES:
        ref = os.path.join(fixtures, 'reference')
        where = json.load(open(os.path.join(ref, name + '.json')))
        installed = open(os.path.join(ref, name + '.ldlinux.sys'), 'rb').read()
        image = open(os.path.join(ref, name + '.img'), 'rb').read()
        sectors = where['sectors']
        if name == 'fat16' and len(where['places']) < 24:
            fail(f'fat16: LDLINUX.SYS lies in only {len(where["places"])} pieces')
        if where['fat_bits'] != bits or where['size'] != len(installed):
            fail(f'{name}: description disagrees with the image')
        if len(installed) != len(loader) + 1024 or len(sectors) != d + 2:
            fail(f'{name}: installed {len(installed)} bytes, {len(sectors)} sectors')
            continue
        for i in range(len(loader)):
            if loader[i] != installed[i] and not any(a <= i < b for a, b in may_differ):
                fail(f'{name}: installed loader differs at {i}')
                break
        blob = b''.join(image[s * 512:(s + 1) * 512] for s in sectors)
        if blob != installed:
            fail(f'{name}: the described sectors do not hold LDLINUX.SYS')

        # The filled-in fields name the sectors the description lists.
        if (u16(installed, pa + 8), u16(installed, pa + 10)) != (d, 2):
            fail(f'{name}: data and ADV sector counts')
        lo, hi = h['first_sector']
        if u32(image, lo) | u32(image, hi) << 32 != sectors[0]:
            fail(f'{name}: first-sector pointer in the boot sector')
        listed = []
        for k in range(tab_count):
            first, count = u64(installed, tab_at + 10 * k), u16(installed, tab_at + 10 * k + 8)
            if count == 0:
                break
            listed.extend(range(first, first + count))
        if listed != sectors[1:d]:
            fail(f'{name}: extent table names other sectors than the description')
        advp = h['adv_pointers']
        if [u64(installed, advp), u64(installed, advp + 8)] != sectors[d:]:
            fail(f'{name}: ADV pointers')
        for k in range(2):
            adv = installed[(d + k) * 512:(d + k + 1) * 512]
            if (u32(adv, 0), u32(adv, 4), u32(adv, 508)) != (*ADV_HEAD, ADV_TAIL):
                fail(f'{name}: ADV sector {k} framing')
        text = installed[dir_at:dir_at + dir_len].split(b'\0')[0].decode()
        if text.rstrip('/') + '/' != directory:
            fail(f'{name}: directory field {text!r}')

        # Boot sector: code from the cut one, BPB from mkfs, pointer filled in.
        for i in list(range(3)) + list(range(90, 512)):
            if image[i] != boot[i] and not (lo <= i < lo + 4 or hi <= i < hi + 4):
                fail(f'{name}: boot sector differs at {i}')
                break

        shown = run(['mshowfat', '-i', os.path.join(ref, name + '.img'), '::/' + path]).stdout
        clusters = []
        for part in shown.split('<')[1:]:
            a, _, b = part.split('>')[0].partition('-')
            clusters.extend(range(int(a), int(b or a) + 1))
        if clusters != where['clusters']:
            fail(f'{name}: mshowfat lists {shown.strip()}')


def check_fsck(fixtures):
    for name, bits, _, _ in REFERENCES:
        r = run(['fsck.fat', '-n', '-v', os.path.join(fixtures, 'reference', name + '.img')])
        if r.returncode != 0 or f'{bits} bit entries' not in r.stdout:
            fail(f'{name}: fsck.fat exit {r.returncode}\n{r.stdout}{r.stderr}')


def boot(work, *args):
    r = subprocess.run(['bash', os.path.join(HERE, 'boot-in-qemu.sh'), *args],
                       capture_output=True, text=True)
    print(r.stdout + r.stderr)
    if r.returncode != 0:
        fail('boot ' + ' '.join(args))


def fresh(work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    return work


def mtools(*cmd):
    r = run(list(cmd))
    if r.returncode != 0:
        sys.exit(f'{cmd}: {r.stderr}')


def xorriso(*args):
    r = run(['xorriso', '-as', 'mkisofs', '-quiet', *args])
    if r.returncode != 0:
        sys.exit(f'xorriso: {r.stderr}')


def check_bios_fat(fixtures, work):
    img = os.path.join(fresh(work), 'fat16.img')
    shutil.copy(os.path.join(fixtures, 'reference', 'fat16.img'), img)
    cfg = os.path.join(work, 'syslinux.cfg')
    open(cfg, 'w').write(MISSING_KERNEL_CFG)
    mtools('mcopy', '-i', img, cfg, '::SYSLINUX.CFG')
    boot(work, '--drive', img, '--timeout', '60', '--log', os.path.join(work, 'serial.log'),
         '--expect', 'SYSLINUX 6.04', '--expect', LOAD_FAILED)


def check_bios_iso(fixtures, work):
    tree = os.path.join(fresh(work), 'tree', 'isolinux')
    shutil.copytree(os.path.join(fixtures, 'isolinux'), tree)
    open(os.path.join(tree, 'isolinux.cfg'), 'w').write(MISSING_KERNEL_CFG)
    iso = os.path.join(work, 'isolinux.iso')
    xorriso('-o', iso, '-b', 'isolinux/isolinux.bin', '-c', 'isolinux/boot.cat',
            '-no-emul-boot', '-boot-load-size', '4', '-boot-info-table',
            os.path.dirname(tree))
    check_boot_info_table(iso, open(os.path.join(tree, 'isolinux.bin'), 'rb').read())
    boot(work, '--cdrom', iso, '--timeout', '60', '--log', os.path.join(work, 'serial.log'),
         '--expect', 'ISOLINUX 6.04', '--expect', LOAD_FAILED)


def check_boot_info_table(iso, original):
    """The table xorriso wrote names the boot image that xorriso reports."""
    r = run(['xorriso', '-indev', iso, '-find', '/isolinux/isolinux.bin', '-exec', 'report_lba'])
    rows = [line for line in r.stdout.splitlines() if line.startswith('File data lba:')]
    if len(rows) != 1:
        fail('no LBA report for isolinux.bin:\n' + r.stdout + r.stderr)
        return
    lba, blocks, size = (int(v) for v in rows[0].split(':')[1].split(',')[1:4])
    data = open(iso, 'rb').read()
    image = data[lba * 2048:lba * 2048 + size]
    if size != len(original) or image[:8] != original[:8] or image[64:] != original[64:]:
        fail('isolinux.bin on the ISO differs from the fixture outside its table')
    padded = image + bytes(-len(image) % 4)
    checksum = sum(struct.unpack_from(f'<{(len(padded) - 64) // 4}I', padded, 64)) & 0xFFFFFFFF
    table = struct.unpack_from('<4I', image, 8)
    if table != (16, lba, blocks * 2048, checksum) or image[24:64] != bytes(40):
        fail(f'boot-info table {table}, expected {(16, lba, blocks * 2048, checksum)}')


def check_harness_limit(fixtures, work):
    img = os.path.join(fresh(work), 'fat16.img')
    shutil.copy(os.path.join(fixtures, 'reference', 'fat16.img'), img)
    started = time.monotonic()
    r = subprocess.run(['bash', os.path.join(HERE, 'boot-in-qemu.sh'), '--drive', img,
                        '--timeout', '3', '--expect', 'SYSLINUX 6.04',
                        '--expect', 'a text no loader prints'],
                       capture_output=True, text=True)
    took = time.monotonic() - started
    print(r.stdout + r.stderr)
    if r.returncode != 1 or not 3 <= took < 15:
        fail(f'harness exit {r.returncode} after {took:.1f}s for a text never printed')
    if 'SYSLINUX 6.04' not in r.stderr:
        fail('harness did not show the log tail')


def efi_image(fixtures, work):
    """A FAT image with the EFI set under /EFI/BOOT, made with mtools."""
    img = os.path.join(work, 'efiboot.img')
    r = run(['mkfs.fat', '-C', '-n', 'EFIBOOT', img, '4096'])
    if r.returncode != 0:
        sys.exit(r.stderr)
    mtools('mmd', '-i', img, '::/EFI', '::/EFI/BOOT')
    efi = os.path.join(fixtures, 'efi64')
    cfg = os.path.join(work, 'syslinux.cfg')
    open(cfg, 'w').write(MISSING_KERNEL_CFG)
    mtools('mcopy', '-i', img, os.path.join(efi, 'bootx64.efi'), '::/EFI/BOOT/BOOTX64.EFI')
    mtools('mcopy', '-i', img, os.path.join(efi, 'ldlinux.e64'), '::/EFI/BOOT/LDLINUX.E64')
    mtools('mcopy', '-i', img, cfg, '::/EFI/BOOT/SYSLINUX.CFG')
    return img


def check_efi_iso(fixtures, work):
    tree = os.path.join(fresh(work), 'tree')
    os.makedirs(os.path.join(tree, 'boot'))
    shutil.move(efi_image(fixtures, work), os.path.join(tree, 'boot', 'efiboot.img'))
    iso = os.path.join(work, 'efi.iso')
    xorriso('-o', iso, '-e', 'boot/efiboot.img', '-no-emul-boot', tree)
    r = run(['xorriso', '-indev', iso, '-report_el_torito', 'plain'])
    if 'UEFI' not in r.stdout:
        fail('efi.iso has no UEFI El Torito entry:\n' + r.stdout + r.stderr)
    boot(work, '--firmware', 'ovmf', '--cdrom', iso, '--timeout', '60',
         '--log', os.path.join(work, 'serial.log'), '--debuglog', os.path.join(work, 'debug.log'),
         '--expect', 'starting Boot0001')


def check_efi_disk(fixtures, work):
    img = efi_image(fixtures, fresh(work))
    boot(work, '--firmware', 'ovmf', '--drive', img, '--timeout', '60',
         '--log', os.path.join(work, 'serial.log'), '--debuglog', os.path.join(work, 'debug.log'),
         '--expect', 'starting Boot0001', '--expect', LOAD_FAILED)


def main(argv):
    checks = {'loader': check_loader, 'fsck': check_fsck, 'bios-fat': check_bios_fat,
              'bios-iso': check_bios_iso, 'efi-iso': check_efi_iso, 'efi-disk': check_efi_disk,
              'harness-limit': check_harness_limit}
    if len(argv) not in (3, 4) or argv[1] not in checks:
        sys.exit(__doc__)
    fn = checks[argv[1]]
    if fn.__code__.co_argcount == 2:
        if len(argv) != 4:
            sys.exit(__doc__)
        fn(argv[2], argv[3])
    else:
        fn(argv[2])
    if failures:
        sys.exit(f'{len(failures)} failure(s)')
    print('ok')


if __name__ == '__main__':
    main(sys.argv)
