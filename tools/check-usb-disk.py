#!/usr/bin/env python3
"""Judges a disk image that a test program made bootable as a USB disk.

Usage: check-usb-disk.py DIR MBRBOOT
  DIR      as tools/usb-disk.sh left it: disk.img and before/ (the layout,
           sector 0, the FAT32 volume's boot sector, its place, sfdisk's
           listing of the table, the hash of the bytes outside the volume,
           all taken before the write)
  MBRBOOT  the program's 440 bytes of MBR boot code

Checks, with Debian's tools where there is one: fsck.fat -n finds nothing;
the FAT32 boot sector equals its backup and keeps its BPB; the SYSLINUX
loader's first sector (in the boot sector), its sector list and its ADV
sectors name the sectors of the clusters mshowfat reports for ldlinux.sys;
no byte outside the volume changed but sector 0's; and sector 0 as the
layout wants it (LAYOUTS below). Exit 0 when all hold, 1 with the reasons
otherwise.
"""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

PATCH_MAGIC = struct.pack('<I', 0x3EB202FE)
failures = []


def fail(message):
    failures.append(message)
    print('FAIL: ' + message)


def mtools(*args):
    env = dict(os.environ, MTOOLS_SKIP_CHECK='1')
    r = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if r.returncode != 0:
        sys.exit('%s failed: %s' % (args[0], r.stderr.decode()))
    return r.stdout


def sfdisk_listing(image):
    """sfdisk's own view of the partition table."""
    return json.loads(subprocess.run(['sfdisk', '-J', image], stdout=subprocess.PIPE,
                                     check=True).stdout)['partitiontable']


def old_listing(before):
    return json.load(open(os.path.join(before, 'table.json')))['partitiontable']


def ours_made_active(mbr, old_mbr, code, before, image, start):
    """The only partition, not active and without boot code before: sector 0
    gets the program's boot code and the partition is made active; nothing
    else in it changes."""
    table, old = sfdisk_listing(image), old_listing(before)
    wanted = [dict(p, bootable=True) if p['start'] == start else p
              for p in old['partitions']]
    if table['partitions'] != wanted:
        fail('sfdisk lists %s, not %s' % (table['partitions'], wanted))
    if len(code) != 440 or mbr[:440] != code:
        fail("sector 0's boot code is not the program's")
    if mbr[440:446] != old_mbr[440:446]:
        fail('the disk signature changed')
    if mbr[446] != 0x80 or mbr[447:462] != old_mbr[447:462]:
        fail('the partition entry is %s, not the old one made active' % mbr[446:462].hex())
    if mbr[462:512] != old_mbr[462:512]:
        fail('the other partition entries or the signature changed')


def left_alone(mbr, old_mbr, code, before, image, start):
    """Another partition active and boot code present: sector 0 stays as it
    was, byte for byte."""
    if mbr != old_mbr:
        changed = [i for i in range(512) if mbr[i] != old_mbr[i]]
        fail('sector 0 changed at %d bytes, from offset %d' % (len(changed), changed[0]))
    table, old = sfdisk_listing(image), old_listing(before)
    if table != old:
        fail('sfdisk lists %s, before the write %s' % (table, old))


def no_table(mbr, old_mbr, code, before, image, start):
    """A volume from sector 0: sector 0 is its boot sector, which no MBR
    change may reach. The common checks keep its BPB and compare it with the
    backup, which the writer fills from the same bytes before any MBR
    change, so boot code or an active flag written later shows there too."""
    if start != 0:
        fail('the superfloppy volume starts at sector %d' % start)
    if mbr[:440] == code[:440]:
        fail("sector 0 holds the program's MBR boot code")


# What sector 0 must be after the write, by the layout usb-disk.sh made.
LAYOUTS = {
    'partitioned': ours_made_active,
    'other-active': left_alone,
    'superfloppy': no_table,
}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, mbrboot = sys.argv[1], sys.argv[2]
    image = os.path.join(folder, 'disk.img')
    before = os.path.join(folder, 'before')
    disk = open(image, 'rb').read()
    start, count = map(int, open(os.path.join(before, 'partition')).read().split())
    first, end = start * 512, (start + count) * 512
    part = disk[first:end]
    image_at = '%s@@%d' % (image, first)

    layout = open(os.path.join(before, 'layout')).read().strip()
    if layout not in LAYOUTS:
        sys.exit('no checks for the layout %r' % layout)
    print('layout %s: the volume at sector %d, %d sectors' % (layout, start, count))

    with tempfile.NamedTemporaryFile(dir=folder, suffix='.part') as f:
        f.write(part)
        f.flush()
        r = subprocess.run(['fsck.fat', '-n', f.name], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        report = r.stdout.decode()
        if r.returncode != 0 or re.search(r'differ|mark|Free cluster summary|wrong|invalid',
                                          report, re.I):
            fail('fsck.fat -n: rc %d\n%s' % (r.returncode, report))

    bs = part[:512]
    old_bs = open(os.path.join(before, 'bootsector'), 'rb').read()
    if bs[11:90] != old_bs[11:90]:
        fail('the BPB changed')
    if bs[510:512] != b'\x55\xaa':
        fail('the boot sector lost its signature')
    if bs == old_bs:
        fail('the boot sector holds no boot code of the writer')
    bps, spc = struct.unpack_from('<HB', bs, 11)
    reserved, fats = struct.unpack_from('<HB', bs, 14)
    fat_size = struct.unpack_from('<I', bs, 36)[0]
    backup = struct.unpack_from('<H', bs, 50)[0]
    if part[backup * bps:(backup + 1) * bps] != bs:
        fail('the boot sector differs from its backup at sector %d' % backup)

    # Where ldlinux.sys lies, by mtools alone.
    loader = mtools('mtype', '-i', image_at, '::/ldlinux.sys')
    runs = re.findall(rb'<(\d+)(-(\d+))?>', mtools('mshowfat', '-i', image_at, '::/ldlinux.sys'))
    clusters = []
    for low, _, high in runs:
        clusters.extend(range(int(low), int(high or low) + 1))
    data = reserved + fats * fat_size
    sectors = [data + (c - 2) * spc + k for c in clusters for k in range(spc)]
    sectors = sectors[:(len(loader) + bps - 1) // bps]
    print('ldlinux.sys: %d bytes, clusters %s' % (
        len(loader), ' '.join('%s-%s' % (lo.decode(), (hi or lo).decode()) for lo, _, hi in runs)))
    at = loader.find(PATCH_MAGIC)
    if at < 0:
        fail('ldlinux.sys has no patch area')
    else:
        data_sectors, adv_sectors = struct.unpack_from('<HH', loader, at + 8)
        epa = struct.unpack_from('<H', loader, at + 22)[0]
        adv_at, _, _, _, _, sec_at, sec_count, s1_lo, s1_hi = struct.unpack_from('<9H', loader,
                                                                                 epa)
        listed = []
        for k in range(sec_count):
            lba, length = struct.unpack_from('<QH', loader, sec_at + 10 * k)
            if length == 0:
                break
            listed.extend(range(lba, lba + length))
        first_sector = struct.unpack_from('<I', bs, s1_lo)[0] | \
            struct.unpack_from('<I', bs, s1_hi)[0] << 32
        adv = list(struct.unpack_from('<%dQ' % adv_sectors, loader, adv_at))
        found = [first_sector] + listed + adv
        wanted = sectors[:data_sectors + adv_sectors]
        print('loader sectors as patched: first %d, %d listed, ADV %s; from mshowfat: %d..%d'
              % (first_sector, len(listed), adv, wanted[0], wanted[-1]))
        # SYSLINUX's boot sector adds the hidden sectors itself: the places
        # count from the partition's start.
        if len(listed) != data_sectors - 1:
            fail('%d sectors listed for %d data sectors' % (len(listed), data_sectors))
        if found != wanted:
            fail('patched sectors %s differ from the cluster chain %s' % (found[:8], wanted[:8]))
        hidden = struct.unpack_from('<I', bs, 28)[0]
        if hidden != start:
            fail('hidden sectors %d, the partition starts at %d' % (hidden, start))

    LAYOUTS[layout](disk[:512], open(os.path.join(before, 'sector0'), 'rb').read(),
                    open(mbrboot, 'rb').read(), before, image, start)
    outside = hashlib.sha256(disk[512:first] + disk[end:]).hexdigest()
    if outside != open(os.path.join(before, 'outside.sha256')).read().strip():
        fail('bytes outside the partition changed')

    if failures:
        return 1
    print('usb disk: all checks hold')
    return 0


if __name__ == '__main__':
    sys.exit(main())
