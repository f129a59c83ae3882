#!/usr/bin/env python3
"""Checks the sample core images (make-core-image.sh) and the sample recovery
payloads (make-payload.sh) with Debian's tools, and boots them under qemu.

Usage:
  check-core-images.py ldlinux FILE
      FILE (a core image's ldlinux.sys) is a boot sector, 512 zero bytes and
      an installed loader: equal to the boot sector and loader that
      syslinux_fixtures.py cuts out of /usr/bin/syslinux but for the fields
      an install fills in (BPB, first-sector pointer, patch area counts,
      extent table, ADV pointers, directory), whose sector counts must name
      the loader's own length and two ADV sectors.
  check-core-images.py image OUTDIR VARIANT WORKDIR
      OUTDIR/VARIANT/zlincore.iso holds exactly the files that the variant
      must hold (own table below, independent of the script that made it):
      the manifest names them with the sizes that xorriso lists (no SORRY or
      FAILURE); isoinfo -d reports Joliet and Rock Ridge as the variant
      wants; the El Torito catalog is boot.cat with isolinux.bin as BIOS
      image. The files osirrox extracts: loaders equal to Debian's, kernels
      with the x86 boot header of their width, base images that gzip -t
      accepts and whose cpio lists the shell of their width, marker archives
      that hold their own name. "small" stays below 1 MiB, "large" has file
      data beyond it, "garbage" is no ISO 9660 image for isoinfo or xorriso.
  check-core-images.py payload DIR
      DIR/zfstui and DIR/zfstui64 pass xz -t --format=lzma; cpio lists init
      (and etc/payload64 in zfstui64); init is a /bin/sh script.
  check-core-images.py boot i386|x86_64 OUTDIR PAYLOADDIR WORKDIR
      Boots OUTDIR/full's kernel32 (qemu-system-i386 -cpu pentium3) or
      kernel64 (qemu-system-x86_64) with qemu's own loader, the initrd being
      the base images, module archives, payloads and a gzip cpio with
      etc/solvira.cfg in the media's order (video archive left out), each
      padded to 4 bytes; the payload's report on the serial port must list
      the command line, the machine, the payload, the loaded archives and
      the settings file.
  check-core-images.py resources OBJECT PAYLOADDIR WORKDIR
      The compiled resource object, turned into a .res file by MinGW's
      windres, holds resources 118 and 164 of type "BINARIES" with exactly
      the bytes of PAYLOADDIR/zfstui and PAYLOADDIR/zfstui64, 131 with those
      of PAYLOADDIR/cdrecord.exe when the build carries a recorder, and
      nothing else.
"""

import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import syslinux_fixtures  # noqa: E402

_spec = importlib.util.spec_from_file_location(
    'check_boot_fixtures', os.path.join(HERE, 'check-boot-fixtures.py'))
boot_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(boot_fixtures)

MIB = 1 << 20
BIOS = '/usr/lib/syslinux/modules/bios'
EFI64 = '/usr/lib/syslinux/modules/efi64'
ISOLINUX_BIN = '/usr/lib/ISOLINUX/isolinux.bin'
SYSLINUX_EFI = '/usr/lib/SYSLINUX.EFI/efi64/syslinux.efi'
LOADER_SET = ('isolinux.bin', 'isolinux.cfg', 'ldlinux.sys', 'ldlinux.c32', 'libcom32.c32',
              'libutil.c32', 'menu.c32', 'ifcpu64.c32')
EFI_SET = ('bootx64.efi', 'ldlinux.e64', 'libutil.c32', 'menu.c32')
GROUPS = ('scsi', 'pata', 'usb', 'pcard', 'video', 'other')
# Modules that small and large carry as text (the others are Debian's).
LITE_MODULES = {'ldlinux.c32', 'libcom32.c32', 'libutil.c32', 'menu.c32', 'ldlinux.e64'}
VARIANTS = ('full', 'noefi', 'noefimenu', 'kernelonly', 'usbonly', 'plain', 'small', 'large',
            'nokernel32',
            'garbage')
SETTINGS = 'lang_ids=en,de,fr,es,pt,ru,zh_CN,zh_HK,ja\ndmraid_mode=2\n'
KERNEL_OPTIONS = ' noibrs noibpb nopti noretpoline nospectre_v2 acpi_osi=Linux acpi_backlight=vendor'
failures = []


def fail(message):
    failures.append(message)
    print('FAIL ' + message)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def u16(b, o):
    return struct.unpack_from('<H', b, o)[0]


def u32(b, o):
    return struct.unpack_from('<I', b, o)[0]


def read(path):
    with open(path, 'rb') as f:
        return f.read()


# --- ldlinux ----------------------------------------------------------------

def check_ldlinux(path):
    item = read(path)
    with tempfile.TemporaryDirectory() as cut:
        syslinux_fixtures.cut('/usr/bin/syslinux', cut)
        boot = read(os.path.join(cut, 'bootsect.bin'))
        loader = read(os.path.join(cut, 'ldlinux.sys'))
    if len(item) != 1024 + len(loader):
        fail(f'{path}: {len(item)} bytes, expected 1024 + {len(loader)}')
        return
    if item[512:1024] != bytes(512):
        fail(f'{path}: the second sector is not zero')
    h = boot_fixtures.header(loader)
    lo, hi = h['first_sector']
    sector = item[:512]
    for i in list(range(3)) + list(range(90, 512)):
        if sector[i] != boot[i] and not (lo <= i < lo + 4 or hi <= i < hi + 4):
            fail(f'{path}: boot sector differs from the installer\'s at {i}')
            break
    pa = h['patch_area']
    dir_at, dir_len = h['directory']
    tab_at, tab_count = h['extents']
    may_differ = [(pa + 8, pa + 20), (tab_at, tab_at + 10 * tab_count),
                  (h['adv_pointers'], h['adv_pointers'] + 16), (dir_at, dir_at + dir_len)]
    installed = item[1024:]
    for i in range(len(loader)):
        if installed[i] != loader[i] and not any(a <= i < b for a, b in may_differ):
            fail(f'{path}: loader differs from the installer\'s at {i}')
            break
    if (u16(installed, pa + 8), u16(installed, pa + 10)) != (len(loader) // 512, 2):
        fail(f'{path}: patch area names {u16(installed, pa + 8)} data and '
             f'{u16(installed, pa + 10)} ADV sectors')


# --- image ------------------------------------------------------------------

def expected_files(variant):
    names = set(LOADER_SET) | {'boot.6x/' + n for n in LOADER_SET}
    names |= {'efi/boot/' + n for n in EFI_SET}
    names |= {'kernel32', 'kernel64', 'lzfsbase.bin', 'lzfsbs64.bin', 'lzfshell.bin',
              'lzfshl64.bin', 'readme.txt', 'boot.cat'}
    names |= {f'zm_{g}.{side}' for g in GROUPS for side in ('b32', 'b64')}
    if variant == 'noefi':
        names = {n for n in names if not n.startswith('efi/')}
    elif variant == 'noefimenu':
        names.discard('efi/boot/menu.c32')
    elif variant == 'kernelonly':
        names -= {'kernel32', 'kernel64'}
        names.add('kernel')
    elif variant == 'nokernel32':
        names.discard('kernel32')
    elif variant == 'usbonly':
        names -= {'zm_usb.b32', 'zm_usb.b64'}
        names.add('zm_usb.bin')
    return names


def read_manifest(path):
    entries = {}
    for line in open(path):
        name, size = line.split()
        if name in entries:
            fail(f'manifest names {name} twice')
        entries[name] = int(size)
    return entries


def xorriso_files(iso):
    """Files and sizes as xorriso lists them; complaints count as failures."""
    r = run(['xorriso', '-abort_on', 'NEVER', '-indev', iso, '-find', '/', '-exec', 'lsdl'],
            text=True)
    for line in (r.stdout + r.stderr).splitlines():
        if 'SORRY' in line or 'FAILURE' in line:
            fail(f'xorriso: {line}')
    files = {}
    for line in r.stdout.splitlines():
        m = re.match(r"^([-e])\S*\s+\d+\s+\S+\s+\S+\s+(\d+)\s.*?'/(.*)'$", line)
        if m:
            files[m.group(3)] = int(m.group(2))
    return files


def cpio_list(data):
    r = run(['cpio', '-it', '--quiet'], input=data)
    if r.returncode:
        fail(f'cpio -it: {r.stderr.decode()}')
    return r.stdout.decode().split()


def cpio_member(data, name):
    r = run(['cpio', '-i', '--to-stdout', '--quiet', name], input=data)
    return r.stdout if r.returncode == 0 else None


def gunzip(data, what):
    r = run(['gzip', '-t'], input=data)
    if r.returncode:
        fail(f'{what}: gzip -t: {r.stderr.decode()}')
        return b''
    return run(['gzip', '-dc'], input=data).stdout


def check_kernel(data, name, bits):
    # x86 boot protocol: "HdrS" at 0x202, version at 0x206, xloadflags bit 0
    # (a 64-bit kernel) at 0x236 from version 2.12 on.
    if len(data) < 0x240 or data[0x202:0x206] != b'HdrS' or u16(data, 0x206) < 0x20c:
        fail(f'{name}: no x86 boot header')
        return
    if bool(data[0x236] & 1) != (bits == 64):
        fail(f'{name}: not a {bits}-bit kernel')


def check_dummy(data, name, at_least):
    first = f'{name} 000000001\n'.encode()
    if not data.startswith(first) or len(data) < at_least:
        fail(f'{name}: {len(data)} bytes not starting with {first!r}')


def check_base(data, name, bits, with_shell):
    members = cpio_list(gunzip(data, name))
    want = {'bin', 'dev', 'proc', 'sys', 'etc', 'zm', 'zm/' + name}
    if with_shell:
        want |= {'bin/busybox', 'bin/sh'}
    if set(members) != want:
        fail(f'{name}: cpio lists {sorted(members)}, expected {sorted(want)}')
    if not with_shell:
        return
    elf = cpio_member(gunzip(data, name), 'bin/busybox') or b''
    machine = {32: (1, 3), 64: (2, 62)}[bits]
    if elf[:4] != b'\x7fELF' or (elf[4], u16(elf, 18)) != machine:
        fail(f'{name}: bin/busybox is no {bits}-bit x86 ELF program')


def check_marker(data, name):
    members = cpio_list(data)
    if members != ['zm', 'zm/' + name]:
        fail(f'{name}: cpio lists {members}')
    if cpio_member(data, 'zm/' + name) != (name + '\n').encode():
        fail(f'{name}: zm/{name} does not hold its name')


def debian_loader(path):
    """Debian's file for a loader path of the image (None: not a loader)."""
    folder, _, name = path.rpartition('/')
    if folder == 'efi/boot':
        return SYSLINUX_EFI if name == 'bootx64.efi' else os.path.join(EFI64, name)
    if folder in ('', 'boot.6x') and name in LOADER_SET and name not in (
            'isolinux.cfg', 'ldlinux.sys'):
        return ISOLINUX_BIN if name == 'isolinux.bin' else os.path.join(BIOS, name)
    return None


def check_contents(tree, variant):
    lite = variant in ('small', 'large', 'nokernel32')
    plain = variant == 'plain'

    def path_of(name):
        return os.path.join(tree, name.upper() if plain else name)

    for name in expected_files(variant):
        data = read(path_of(name))
        source = debian_loader(name)
        base = name.rpartition('/')[2]
        if source and not (lite and base in LITE_MODULES):
            want = read(source)
            if name == 'isolinux.bin' and not plain:
                # The boot-info table that xorriso wrote (bytes 8 to 63).
                same = len(data) == len(want) and data[:8] == want[:8] and data[64:] == want[64:]
            else:
                same = data == want
            if not same:
                fail(f'{name} differs from {source}')
        elif source:
            check_dummy(data, base, 1000)
        elif base == 'ldlinux.sys':
            check_ldlinux(path_of(name))
        elif name in ('kernel32', 'kernel64', 'kernel'):
            bits = 64 if name == 'kernel64' else 32
            if lite:
                check_dummy(data, name, 3 * MIB if variant == 'large' else 4096)
            else:
                check_kernel(data, name, bits)
        elif name in ('lzfsbase.bin', 'lzfsbs64.bin'):
            check_base(data, name, 64 if name == 'lzfsbs64.bin' else 32, not lite)
        elif name.startswith('zm_') or name.startswith('lzfsh'):
            check_marker(data, name)
        elif name.endswith('isolinux.cfg') or name == 'readme.txt':
            if not data or not data.isascii():
                fail(f'{name} is no text')
    if read(path_of('ldlinux.sys')) != read(path_of('boot.6x/ldlinux.sys')):
        fail('the two ldlinux.sys differ')


def check_image(outdir, variant, work):
    folder = os.path.join(outdir, variant)
    iso = os.path.join(folder, 'zlincore.iso')
    manifest = read_manifest(os.path.join(folder, 'manifest.txt'))
    size = os.path.getsize(iso)
    if variant == 'garbage':
        if size != 3 * MIB // 2 or manifest:
            fail(f'garbage: {size} bytes, manifest {manifest}')
        r = run(['isoinfo', '-d', '-i', iso], text=True)
        if r.returncode == 0 or 'NOT in ISO 9660 format' not in r.stdout + r.stderr:
            fail(f'isoinfo takes the garbage for an ISO image: {r.stdout}')
        r = run(['xorriso', '-abort_on', 'NEVER', '-indev', iso], text=True)
        if 'No ISO 9660 image' not in r.stdout + r.stderr:
            fail('xorriso finds an ISO image in the garbage')
        return

    plain = variant == 'plain'
    expected = expected_files(variant)
    if plain:
        expected = {n.upper() for n in expected}
    if set(manifest) != expected:
        fail(f'manifest: extra {sorted(set(manifest) - expected)}, '
             f'missing {sorted(expected - set(manifest))}')
    listed = xorriso_files(iso)
    for name in sorted(set(listed) | set(manifest)):
        if listed.get(name) != manifest.get(name):
            fail(f'{name}: xorriso lists size {listed.get(name)}, the manifest {manifest.get(name)}')

    info = run(['isoinfo', '-d', '-i', iso], text=True).stdout
    wants = ['El Torito VD version 1 found']
    wants += ['NO Joliet present', 'NO Rock Ridge present'] if plain else [
        'Joliet with UCS level 3 found', 'Rock Ridge signatures version 1 found']
    for want in wants:
        if want not in info:
            fail(f'isoinfo -d does not say {want!r}:\n{info}')
    torito = run(['xorriso', '-indev', iso, '-report_el_torito', 'plain'], text=True).stdout
    catalog = 'BOOT.CAT' if plain else 'boot.cat'
    image = 'ISOLINUX.BIN' if plain else 'isolinux.bin'
    if (not re.search(rf'El Torito cat path : /{re.escape(catalog)}$', torito, re.M)
            or not re.search(rf'El Torito img path :\s+1\s+/{re.escape(image)}$', torito, re.M)
            or not re.search(r'El Torito boot img :\s+1\s+BIOS\s+y\s+none', torito)):
        fail(f'El Torito report:\n{torito}')

    if variant == 'small' and size >= MIB:
        fail(f'small: {size} bytes')
    if variant == 'large':
        r = run(['xorriso', '-indev', iso, '-find', '/', '-type', 'f', '-exec', 'report_lba'],
                text=True)
        beyond = [line for line in r.stdout.splitlines() if line.startswith('File data lba:')
                  and int(line.split(',')[1]) * 2048 >= MIB]
        if len(beyond) < 3:
            fail(f'large: only {len(beyond)} files begin beyond the first MiB')

    tree = os.path.join(work, 'tree')
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    r = run(['osirrox', '-indev', iso, '-extract', '/', tree], text=True)
    if r.returncode:
        fail(f'osirrox: {r.stderr}')
        return
    check_contents(tree, variant)


# --- payload ----------------------------------------------------------------

def check_payload(folder):
    for name, want in (('zfstui', ['init']), ('zfstui64', ['etc', 'etc/payload64', 'init'])):
        path = os.path.join(folder, name)
        r = run(['xz', '-t', '--format=lzma', path])
        if r.returncode:
            fail(f'{name}: xz -t: {r.stderr.decode()}')
            continue
        archive = run(['xz', '-dc', '--format=lzma', path]).stdout
        members = cpio_list(archive)
        if members != want:
            fail(f'{name}: cpio lists {members}, expected {want}')
        init = cpio_member(archive, 'init') or b''
        if not init.startswith(b'#!/bin/sh\n') or b'/dev/ttyS0' not in init:
            fail(f'{name}: init is no shell script writing to the serial port')


# --- boot -------------------------------------------------------------------

def padded(data):
    return data + bytes(-len(data) % 4)


def settings_archive(work):
    """etc/solvira.cfg as a gzip cpio newc archive, made by cpio and gzip."""
    tree = os.path.join(work, 'settings')
    os.makedirs(os.path.join(tree, 'etc'))
    with open(os.path.join(tree, 'etc', 'solvira.cfg'), 'w') as f:
        f.write(SETTINGS)
    archive = run(['cpio', '-o', '-H', 'newc', '-R', '0:0', '--quiet'], cwd=tree,
                  input=b'etc\netc/solvira.cfg\n').stdout
    return run(['gzip', '-9', '-n', '-c'], input=archive).stdout


def check_boot(arch, outdir, payloads, work):
    wide = arch == 'x86_64'
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tree = os.path.join(work, 'tree')
    r = run(['osirrox', '-indev', os.path.join(outdir, 'full', 'zlincore.iso'),
             '-extract', '/', tree], text=True)
    if r.returncode:
        fail(f'osirrox: {r.stderr}')
        return
    side = 'b64' if wide else 'b32'
    modules = [f'zm_{g}.{side}' for g in GROUPS if g != 'video']
    bases = ['lzfsbase.bin'] + (['lzfsbs64.bin'] if wide else [])
    payload_names = ['zfstui'] + (['zfstui64'] if wide else [])
    initrd = b''.join(padded(read(os.path.join(tree, n))) for n in bases + modules)
    initrd += b''.join(padded(read(os.path.join(payloads, n))) for n in payload_names)
    initrd += padded(settings_archive(work))
    initrd_path = os.path.join(work, 'initrd')
    with open(initrd_path, 'wb') as f:
        f.write(initrd)
    names = bases + modules + payload_names + ['zmconfig.bin']
    append = f'vga=normal initrd={",".join(names)} rw{KERNEL_OPTIONS} '
    log = os.path.join(work, 'serial.log')
    cmd = ['bash', os.path.join(HERE, 'boot-in-qemu.sh'), '--arch', arch,
           '--kernel', os.path.join(tree, 'kernel64' if wide else 'kernel32'),
           '--initrd', initrd_path, '--append', append, '--timeout', '120', '--log', log,
           '--expect', 'SVPAYLOAD end']
    if not wide:
        cmd += ['--cpu', 'pentium3']
    r = run(cmd, text=True)
    print(r.stdout + r.stderr, end='')
    if r.returncode:
        fail(f'{arch} boot did not reach the end of the report')
        return
    report = [line.rstrip('\r')[len('SVPAYLOAD '):]
              for line in read(log).decode(errors='replace').split('\n')
              if line.startswith('SVPAYLOAD ')]
    want = ['start', 'cmdline: ' + append, 'machine: ' + ('x86_64' if wide else 'i686'),
            'payload: ' + payload_names[-1],
            'zm: ' + ' '.join(sorted(bases + modules))]
    want += ['cfg: ' + line for line in SETTINGS.splitlines()] + ['end']
    if report != want:
        fail('payload report:\n  ' + '\n  '.join(report) + '\nexpected:\n  ' + '\n  '.join(want))


# --- resources --------------------------------------------------------------

def res_id(data, at):
    """A .res header's type or name: a number or a UTF-16 string."""
    if u16(data, at) == 0xFFFF:
        return u16(data, at + 2), at + 4
    end = at
    while u16(data, end):
        end += 2
    return data[at:end].decode('utf-16-le'), end + 2


def res_entries(data):
    entries = {}
    at = 0
    while at + 8 <= len(data):
        size, header = u32(data, at), u32(data, at + 4)
        kind, after = res_id(data, at + 8)
        name, _ = res_id(data, after)
        if size:
            entries[(kind, name)] = data[at + header:at + header + size]
        at += header + size
        at += -at % 4
    return entries


def check_resources(obj, payloads, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    res = os.path.join(work, 'payload.res')
    r = run(['i686-w64-mingw32-windres', '-J', 'coff', '-i', obj, '-O', 'res', '-o', res],
            text=True)
    if r.returncode:
        fail(f'windres: {r.stderr}')
        return
    entries = res_entries(read(res))
    want = {('BINARIES', 118): read(os.path.join(payloads, 'zfstui')),
            ('BINARIES', 164): read(os.path.join(payloads, 'zfstui64'))}
    recorder = os.path.join(payloads, 'cdrecord.exe')
    if os.path.exists(recorder):
        want[('BINARIES', 131)] = read(recorder)
    if set(entries) != set(want):
        fail(f'resources {sorted(entries, key=str)}, expected {sorted(want, key=str)}')
    for key, data in want.items():
        if key in entries and entries[key] != data:
            fail(f'resource {key}: {len(entries[key])} bytes differing from the payload file')


def main(argv):
    if len(argv) == 3 and argv[1] == 'ldlinux':
        check_ldlinux(argv[2])
    elif len(argv) == 5 and argv[1] == 'image' and argv[3] in VARIANTS:
        check_image(argv[2], argv[3], argv[4])
    elif len(argv) == 3 and argv[1] == 'payload':
        check_payload(argv[2])
    elif len(argv) == 6 and argv[1] == 'boot' and argv[2] in ('i386', 'x86_64'):
        check_boot(*argv[2:])
    elif len(argv) == 5 and argv[1] == 'resources':
        check_resources(*argv[2:])
    else:
        sys.exit(__doc__)
    if failures:
        sys.exit(f'{len(failures)} failure(s)')
    print('ok')


if __name__ == '__main__':
    main(sys.argv)
