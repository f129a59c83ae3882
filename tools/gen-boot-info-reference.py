#!/usr/bin/env python3
"""Reference for the isolinux boot-info table: xorriso writes the table into
isolinux.bin while it builds an ISO image; the boot image is cut back out of
that image at the sector its El Torito catalog names.

Usage: gen-boot-info-reference.py ISOLINUX_BIN OUTDIR

OUTDIR/isolinux.bin        the boot image as given
OUTDIR/isolinux.patched    the same bytes as xorriso left them in the image
OUTDIR/boot-info.txt       "sector SIZE" on one line: where the image lies
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile


def die(message):
    sys.stderr.write('gen-boot-info-reference: %s\n' % message)
    sys.exit(1)


def main(argv):
    if len(argv) != 3:
        die('usage: gen-boot-info-reference.py ISOLINUX_BIN OUTDIR')
    source, out = argv[1], argv[2]
    boot = open(source, 'rb').read()
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        tree = os.path.join(work, 'tree')
        os.makedirs(os.path.join(tree, 'isolinux'))
        shutil.copy(source, os.path.join(tree, 'isolinux', 'isolinux.bin'))
        # Some files before the boot image, so that it does not sit at the
        # first free sector.
        for i in range(3):
            with open(os.path.join(tree, 'a%d.dat' % i), 'wb') as f:
                f.write(bytes([i]) * (5000 + 777 * i))
        image = os.path.join(work, 'boot.iso')
        subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-R', '-o', image,
                        '-b', 'isolinux/isolinux.bin', '-c', 'isolinux/boot.cat',
                        '-no-emul-boot', '-boot-load-size', '4', '-boot-info-table',
                        tree], check=True, stdout=subprocess.DEVNULL)
        data = open(image, 'rb').read()
    record = data[17 * 2048:18 * 2048]
    if record[0] != 0 or record[1:6] != b'CD001' or not record[7:30].startswith(b'EL TORITO'):
        die('no El Torito boot record at sector 17')
    catalog, = struct.unpack_from('<I', record, 0x47)
    entry = data[catalog * 2048 + 32:catalog * 2048 + 64]
    if entry[0] != 0x88:
        die('the default boot entry is not bootable')
    sector, = struct.unpack_from('<I', entry, 8)
    patched = data[sector * 2048:sector * 2048 + len(boot)]
    if len(patched) != len(boot) or patched == boot:
        die('the boot image in the ISO is missing or has no table')
    with open(os.path.join(out, 'isolinux.bin'), 'wb') as f:
        f.write(boot)
    with open(os.path.join(out, 'isolinux.patched'), 'wb') as f:
        f.write(patched)
    with open(os.path.join(out, 'boot-info.txt'), 'w') as f:
        f.write('%d %d\n' % (sector, len(boot)))


if __name__ == '__main__':
    main(sys.argv)
