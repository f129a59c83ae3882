#!/usr/bin/env python3
"""Helpers for the boot-loader fixtures (see prepare-boot-loaders.sh).

  syslinux_fixtures.py cut INSTALLER OUTDIR
      Cuts the unpatched loader image, its boot sector and the ldlinux.c32
      the installer carries out of Debian's /usr/bin/syslinux.
  syslinux_fixtures.py places IMAGE NAME OUT.json
      Describes where the file NAME (a path of 8.3 names) lies on the FAT
      image IMAGE: its cluster chain, its sectors and its places (byte
      ranges on the image, in file order, adjacent sectors merged).

Fails loudly (exit 1 with a message) on anything unexpected.
"""

import json
import os
import re
import struct
import sys

BOOT_MARK = b'\xeb\x58\x90SYSLINUX'
LOADER_MARK = b'\r\nSYSLINUX 6.04'
PATCH_MAGIC = struct.pack('<I', 0x3EB202FE)
ELF_MAGIC = b'\x7fELF'


def die(message):
    sys.exit('syslinux_fixtures: ' + message)


def only_match(data, mark, what):
    found = [m.start() for m in re.finditer(re.escape(mark), data)]
    if not found:
        die(f'no {what} marker found')
    return found


def cut(installer, outdir):
    data = open(installer, 'rb').read()
    boots = only_match(data, BOOT_MARK, 'boot sector')
    if len(boots) != 1:
        die(f'{len(boots)} boot sector markers, expected one')
    boot_at = boots[0]
    boot = data[boot_at:boot_at + 512]
    if len(boot) != 512 or boot[510:512] != b'\x55\xaa':
        die('boot sector does not end in 55 AA')

    # The loader image is the one whose banner starts a 512-byte block right
    # after the boot sector (the banner text also occurs inside the loader).
    loaders = [o for o in only_match(data, LOADER_MARK, 'loader') if o == boot_at + 512]
    if not loaders:
        die('the loader banner does not follow the boot sector')
    start = loaders[0]
    # The installer's own ldlinux.c32 (an ELF file) follows the loader; the
    # installer keeps the loader's length as a 32-bit value beside that of
    # the module, so both views must agree.
    # (the loader's own bytes may hold the ELF magic too, but not on a
    # 512-byte boundary).
    elf_at = next((m.start() for m in re.finditer(re.escape(ELF_MAGIC), data)
                   if m.start() > start and (m.start() - start) % 512 == 0), -1)
    if elf_at < 0:
        die('no ldlinux.c32 after the loader')
    length = elf_at - start
    if length % 512 or not 32768 <= length <= 65536:
        die(f'implausible loader length {length}')
    if struct.pack('<I', length) not in data[:start]:
        die(f'the installer names no loader length {length}')
    loader = data[start:elf_at]
    patch_at = loader.find(PATCH_MAGIC)
    if patch_at < 0 or patch_at % 4:
        die('the loader has no aligned patch area')

    # The module ends with its section header table (ELF32 header fields).
    if data[elf_at + 4] != 1:
        die('the installer\'s ldlinux.c32 is not a 32-bit ELF file')
    shoff, = struct.unpack_from('<I', data, elf_at + 0x20)
    shentsize, shnum = struct.unpack_from('<HH', data, elf_at + 0x2E)
    c32_len = shoff + shentsize * shnum
    module = data[elf_at:elf_at + c32_len]
    if len(module) != c32_len or not 65536 <= c32_len <= 262144:
        die(f'implausible ldlinux.c32 length {c32_len}')
    if struct.pack('<I', c32_len) not in data[:start]:
        die(f'the installer names no ldlinux.c32 length {c32_len}')

    os.makedirs(outdir, exist_ok=True)
    for name, blob in (('ldlinux.sys', loader), ('bootsect.bin', boot),
                       ('ldlinux.c32', module)):
        with open(os.path.join(outdir, name), 'wb') as f:
            f.write(blob)
    with open(os.path.join(outdir, 'loader.json'), 'w') as f:
        json.dump({'installer': installer, 'boot_sector_offset': boot_at,
                   'loader_offset': start, 'loader_length': length,
                   'patch_area_offset': patch_at,
                   'module_length': c32_len}, f, indent=1)
        f.write('\n')


class Fat:
    """Just enough of a FAT12/16/32 reader to follow one file's clusters."""

    def __init__(self, path):
        self.img = open(path, 'rb').read()
        b = self.img
        if b[510:512] != b'\x55\xaa':
            die(f'{path}: no boot signature')
        self.bps = struct.unpack_from('<H', b, 11)[0]
        self.spc = b[13]
        reserved = struct.unpack_from('<H', b, 14)[0]
        nfats = b[16]
        root_entries = struct.unpack_from('<H', b, 17)[0]
        total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
        fat_size = struct.unpack_from('<H', b, 22)[0] or struct.unpack_from('<I', b, 36)[0]
        self.fat_at = reserved * self.bps
        root_sectors = (root_entries * 32 + self.bps - 1) // self.bps
        self.root_at = (reserved + nfats * fat_size) * self.bps
        self.data_sector = reserved + nfats * fat_size + root_sectors
        clusters = (total - self.data_sector) // self.spc
        self.width = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
        self.root_cluster = struct.unpack_from('<I', b, 44)[0] if self.width == 32 else 0
        self.root_bytes = root_sectors * self.bps

    def next(self, c):
        if self.width == 12:
            v = struct.unpack_from('<H', self.img, self.fat_at + c * 3 // 2)[0]
            v = v >> 4 if c & 1 else v & 0xFFF
            return None if v >= 0xFF8 else v
        if self.width == 16:
            v = struct.unpack_from('<H', self.img, self.fat_at + c * 2)[0]
            return None if v >= 0xFFF8 else v
        v = struct.unpack_from('<I', self.img, self.fat_at + c * 4)[0] & 0x0FFFFFFF
        return None if v >= 0x0FFFFFF8 else v

    def chain(self, first):
        out = []
        c = first
        while c is not None:
            if c < 2 or c in out:
                die(f'broken cluster chain at {c}')
            out.append(c)
            c = self.next(c)
        return out

    def dir_bytes(self, cluster):
        if cluster == 0:
            return self.img[self.root_at:self.root_at + self.root_bytes]
        size = self.spc * self.bps
        return b''.join(self.img[self.cluster_offset(c):self.cluster_offset(c) + size]
                        for c in self.chain(cluster))

    def cluster_offset(self, c):
        return (self.data_sector + (c - 2) * self.spc) * self.bps

    def find(self, path):
        cluster = self.root_cluster
        parts = [p for p in path.upper().split('/') if p]
        for depth, part in enumerate(parts):
            base, _, ext = part.partition('.')
            want = base.ljust(8).encode() + ext.ljust(3).encode()
            raw = self.dir_bytes(cluster)
            for i in range(0, len(raw), 32):
                e = raw[i:i + 32]
                if e[0] == 0:
                    break
                if e[0] == 0xE5 or e[11] == 0x0F or e[0:11] != want:
                    continue
                first = struct.unpack_from('<H', e, 26)[0]
                if self.width == 32:
                    first |= struct.unpack_from('<H', e, 20)[0] << 16
                size = struct.unpack_from('<I', e, 28)[0]
                if depth == len(parts) - 1:
                    return first, size, e[11]
                cluster = first
                break
            else:
                die(f'{path}: {part} not found')
        die(f'{path}: not found')


def places(image, name, out):
    fat = Fat(image)
    first, size, attributes = fat.find(name)
    chain = fat.chain(first)
    cluster_bytes = fat.spc * fat.bps
    if len(chain) != (size + cluster_bytes - 1) // cluster_bytes:
        die(f'{name}: {len(chain)} clusters for {size} bytes')
    sectors = []
    for c in chain:
        s = fat.cluster_offset(c) // fat.bps
        sectors.extend(range(s, s + fat.spc))
    sectors = sectors[:(size + fat.bps - 1) // fat.bps]
    ranges = []
    left = size
    for s in sectors:
        n = min(left, fat.bps)
        if ranges and ranges[-1][0] + ranges[-1][1] == s * fat.bps and ranges[-1][1] % fat.bps == 0:
            ranges[-1][1] += n
        else:
            ranges.append([s * fat.bps, n])
        left -= n
    with open(out, 'w') as f:
        json.dump({'image': os.path.basename(image), 'file': name, 'size': size,
                   'attributes': attributes, 'fat_bits': fat.width,
                   'sector_size': fat.bps, 'sectors_per_cluster': fat.spc,
                   'clusters': chain, 'sectors': sectors, 'places': ranges}, f)
        f.write('\n')


def main(argv):
    if len(argv) == 4 and argv[1] == 'cut':
        cut(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == 'places':
        places(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
