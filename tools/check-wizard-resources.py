#!/usr/bin/env python3
"""Judges the wizard's pictures and texts as the program's resources carry them.

  check-wizard-resources.py --art ARTDIR --make SCRIPT --licence FILE
      --notices FILE --gpl FILE --work WORKDIR OBJECT...

The compiled resource objects (OBJECT..., each may be a ';' list; turned into .res files by MinGW's
windres and read together, as the linker merges them) must hold:
  - bitmaps 123 (49 x 49) and 124 (164 x 314), 24-bit bottom-up BI_RGB DIBs
    whose pixel data fills them exactly; 123's corners are white like the
    header band it sits in, and neither picture is one flat colour;
  - icon groups 105 (16, 32 and 48 pixels) and 135 to 138 (16 and 32), each
    image a 32-bit DIB of double height whose AND mask is set exactly where
    alpha is 0 (with black there, so drawing without alpha shows the same
    outline), with some transparent and some opaque pixels; the four media
    icons differ from one another;
  - "EULA" 127: a UTF-8 byte-order mark, at most 65,536 bytes, strict UTF-8,
    no zero byte, CRLF line ends only, naming the program by its title
    (string 33 of the same resources);
  - "BINARIES" 159: 1 byte to 1 MiB of ASCII, no zero byte, CRLF line ends
    only, carrying the whole text of --gpl;
  - the same bytes as the files in ARTDIR, which SCRIPT writes again, the
    same twice over, from --licence, --notices and --gpl.
Prints "ok" or the findings and exits 1.
"""

import argparse
import filecmp
import importlib.util
import os
import shutil
import struct
import subprocess
import sys

RT_ICON, RT_BITMAP, RT_STRING, RT_GROUP_ICON = 3, 2, 6, 14
BITMAPS = {123: (49, 49), 124: (164, 314)}
ICONS = {105: {16, 32, 48}, 135: {16, 32}, 136: {16, 32}, 137: {16, 32}, 138: {16, 32}}
MEDIA_ICONS = (135, 136, 137, 138)
ART_FILES = {(RT_BITMAP, 123): 'header.bmp', (RT_BITMAP, 124): 'watermark.bmp',
             (RT_GROUP_ICON, 105): 'app.ico', (RT_GROUP_ICON, 135): 'iso.ico',
             (RT_GROUP_ICON, 136): 'disc.ico', (RT_GROUP_ICON, 137): 'floppy.ico',
             (RT_GROUP_ICON, 138): 'removable.ico', ('EULA', 127): 'licence.txt',
             ('BINARIES', 159): 'notices.txt'}
LICENCE_LIMIT = 65536
NOTICES_LIMIT = 1 << 20
failures = []


def fail(message):
    failures.append(message)
    print('FAIL ' + message)


# The .res reader and the byte getters of the payload check.
_spec = importlib.util.spec_from_file_location(
    'check_core_images', os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      'check-core-images.py'))
core_images = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(core_images)
u16, u32, read, res_entries = (core_images.u16, core_images.u32, core_images.read,
                               core_images.res_entries)


# --- .res files ---------------------------------------------------------------

def load_objects(objects, work):
    entries = {}
    for number, obj in enumerate(objects):
        res = os.path.join(work, f'{number}.res')
        r = subprocess.run(['i686-w64-mingw32-windres', '-J', 'coff', '-i', obj, '-O', 'res',
                            '-o', res], capture_output=True, text=True)
        if r.returncode:
            fail(f'windres {obj}: {r.stderr}')
            continue
        for key, data in res_entries(read(res)).items():
            # Two objects with one key would make the linker refuse the program.
            if key in entries:
                fail(f'resource {key} in more than one object')
            entries[key] = data
    return entries


def string_of(entries, number):
    """String `number` of the string table, or None."""
    block = entries.get((RT_STRING, number // 16 + 1))
    if block is None:
        return None
    at = 0
    for index in range(16):
        length = u16(block, at)
        text = block[at + 2:at + 2 + 2 * length].decode('utf-16-le')
        if index == number % 16:
            return text
        at += 2 + 2 * length
    return None


# --- pictures -------------------------------------------------------------------

def dib_header(data):
    """width, height, planes, bit count, compression of a BITMAPINFOHEADER."""
    if len(data) < 40 or u32(data, 0) != 40:
        return None
    width, height, planes, bits, compression = struct.unpack_from('<iiHHI', data, 4)
    return width, height, planes, bits, compression


def check_bitmap(number, data):
    header = dib_header(data)
    if header is None:
        fail(f'bitmap {number}: no BITMAPINFOHEADER')
        return
    width, height, planes, bits, compression = header
    want = BITMAPS[number]
    if (width, height) != want:
        fail(f'bitmap {number}: {width} x {height}, expected {want[0]} x {want[1]} (bottom-up)')
        return
    if (planes, bits, compression) != (1, 24, 0):
        fail(f'bitmap {number}: planes {planes}, {bits} bits, compression {compression}; '
             'expected 1 plane of 24-bit BI_RGB')
        return
    stride = (width * 3 + 3) & ~3
    if len(data) != 40 + stride * height:
        fail(f'bitmap {number}: {len(data)} bytes, expected {40 + stride * height}')
        return

    def pixel(x, y):
        at = 40 + (height - 1 - y) * stride + 3 * x
        return tuple(data[at:at + 3])
    colours = {pixel(x, y) for y in range(height) for x in range(width)}
    if len(colours) < 16:
        fail(f'bitmap {number}: only {len(colours)} colours')
    if number == 123:
        corners = [pixel(x, y) for x in (0, width - 1) for y in (0, height - 1)]
        if any(c != (255, 255, 255) for c in corners):
            fail(f'bitmap 123: corners {corners}, expected white')


def icon_pixels(number, image, size):
    """The image's (B, G, R, A) pixels top-down and its mask bits, or None."""
    header = dib_header(image)
    if header is None:
        fail(f'icon {number} ({size}): no BITMAPINFOHEADER')
        return None
    width, height, planes, bits, compression = header
    if (width, height, planes, bits, compression) != (size, 2 * size, 1, 32, 0):
        fail(f'icon {number} ({size}): {width} x {height}, {planes} planes, {bits} bits, '
             f'compression {compression}; expected {size} x {2 * size}, 32-bit BI_RGB')
        return None
    mask_row = (size + 31) // 32 * 4
    if len(image) != 40 + 4 * size * size + mask_row * size:
        fail(f'icon {number} ({size}): {len(image)} bytes')
        return None
    colour = []
    mask = []
    for y in range(size):
        row = 40 + (size - 1 - y) * size * 4
        mask_at = 40 + 4 * size * size + (size - 1 - y) * mask_row
        for x in range(size):
            colour.append(tuple(image[row + 4 * x:row + 4 * x + 4]))
            mask.append(bool(image[mask_at + x // 8] & (0x80 >> (x % 8))))
    return colour, mask


def check_icon(number, entries):
    group = entries[(RT_GROUP_ICON, number)]
    if len(group) < 6 or u16(group, 0) != 0 or u16(group, 2) != 1:
        fail(f'icon {number}: not an icon group')
        return {}
    count = u16(group, 4)
    if len(group) != 6 + 14 * count:
        fail(f'icon {number}: group of {len(group)} bytes for {count} images')
        return {}
    images = {}
    for index in range(count):
        at = 6 + 14 * index
        width, height = group[at], group[at + 1]
        bits, size, image_id = u16(group, at + 6), u32(group, at + 8), u16(group, at + 12)
        image = entries.get((RT_ICON, image_id))
        if image is None:
            fail(f'icon {number}: image {image_id} missing')
            continue
        if len(image) != size or width != height or bits != 32:
            fail(f'icon {number}: entry {width} x {height}, {bits} bits, {size} bytes for an '
                 f'image of {len(image)} bytes')
            continue
        pixels = icon_pixels(number, image, width)
        if pixels is None:
            continue
        colour, mask = pixels
        for (b, g, r, a), masked in zip(colour, mask):
            if masked != (a == 0) or (masked and (b, g, r) != (0, 0, 0)):
                fail(f'icon {number} ({width}): mask and alpha disagree (alpha {a}, '
                     f'colour {(r, g, b)}, mask {int(masked)})')
                break
        opaque = sum(1 for c in colour if c[3] == 255)
        if not any(mask) or opaque * 4 < len(colour):
            fail(f'icon {number} ({width}): {opaque} of {len(colour)} pixels opaque, '
                 f'{sum(mask)} transparent')
        images[width] = image
    if set(images) != ICONS[number] or len(images) != count:
        fail(f'icon {number}: sizes {sorted(images)} of {count} images, '
             f'expected {sorted(ICONS[number])}')
    return images


def ico_images(data):
    """size -> image bytes of an .ico file."""
    images = {}
    for index in range(u16(data, 4)):
        at = 6 + 16 * index
        size = data[at] or 256
        length, offset = u32(data, at + 8), u32(data, at + 12)
        images[size] = data[offset:offset + length]
    return images


# --- texts ----------------------------------------------------------------------

def check_line_ends(what, data):
    if data.replace(b'\r\n', b'').count(b'\n') or data.replace(b'\r\n', b'').count(b'\r'):
        fail(f'{what}: line ends other than CRLF (an edit control shows them as nothing)')
    if b'\0' in data:
        fail(f'{what}: a zero byte at {data.index(0)} cuts the text short')


def check_licence(data, title):
    if not data.startswith(b'\xef\xbb\xbf'):
        fail(f'EULA 127: starts with {data[:3].hex()}, not a UTF-8 byte-order mark')
    if not 3 < len(data) <= LICENCE_LIMIT:
        fail(f'EULA 127: {len(data)} bytes, allowed 4 to {LICENCE_LIMIT}')
    try:
        text = data[3:].decode('utf-8', errors='strict')
    except UnicodeDecodeError as error:
        fail(f'EULA 127: not UTF-8: {error}')
        return
    check_line_ends('EULA 127', data)
    if title is None:
        fail('string 33 (the program title) missing')
    elif title not in text:
        fail(f'EULA 127: does not name "{title}"')


def check_notices(data, gpl):
    if not 1 <= len(data) <= NOTICES_LIMIT:
        fail(f'BINARIES 159: {len(data)} bytes, allowed 1 to {NOTICES_LIMIT}')
    high = [b for b in data if b >= 0x80]
    if high:
        fail(f'BINARIES 159: {len(high)} bytes above 0x7F, read differently per code page')
    check_line_ends('BINARIES 159', data)
    lines = [line.rstrip() for line in gpl.replace(b'\f', b'').decode('ascii').splitlines()]
    carried = [line.rstrip() for line in data.decode('ascii', errors='replace').split('\r\n')]
    # The licence's lines must stand in the notices in order, as one block.
    lines = [line for line in lines]
    for start in range(len(carried) - len(lines) + 1):
        if carried[start:start + len(lines)] == lines:
            break
    else:
        fail('BINARIES 159: does not carry the whole GPL text')


# --- the generated files ----------------------------------------------------------

def check_files(entries, art):
    """The resources hold the files that the build generated."""
    for key, name in ART_FILES.items():
        data = entries.get(key)
        path = os.path.join(art, name)
        if data is None or not os.path.exists(path):
            continue
        made = read(path)
        if key[0] == RT_BITMAP:
            made = made[14:]
        if key[0] == RT_GROUP_ICON:
            ours = ico_images(made)
            group = data
            carried = {}
            for index in range(u16(group, 4)):
                image = entries.get((RT_ICON, u16(group, 6 + 14 * index + 12)))
                if image is not None:
                    carried[group[6 + 14 * index]] = image
            if carried != ours:
                fail(f'{key}: the images differ from {path}')
        elif data != made:
            fail(f'{key}: {len(data)} bytes differing from {path} ({len(made)} bytes)')


def check_repeatable(args):
    runs = []
    for run in ('a', 'b'):
        folder = os.path.join(args.work, run)
        r = subprocess.run([sys.executable, args.make, folder, args.licence, args.notices,
                            args.gpl], capture_output=True, text=True)
        if r.returncode:
            fail(f'{args.make}: {r.stderr}')
            return
        runs.append(folder)
    for name in sorted(set(ART_FILES.values())):
        for folder in runs[1:] + [args.art]:
            if not filecmp.cmp(os.path.join(runs[0], name), os.path.join(folder, name),
                               shallow=False):
                fail(f'{name}: {folder} differs from a fresh run of {args.make}')


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    for option in ('art', 'make', 'licence', 'notices', 'gpl', 'work'):
        parser.add_argument('--' + option, required=True)
    parser.add_argument('objects', nargs='+')
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    # CTest hands a generator expression's list over as one argument.
    objects = [obj for arg in args.objects for obj in arg.split(';') if obj]
    entries = load_objects(objects, args.work)
    want = set(ART_FILES)
    missing = sorted(want - set(entries), key=str)
    if missing:
        fail(f'resources missing: {missing}')
    for number in BITMAPS:
        if (RT_BITMAP, number) in entries:
            check_bitmap(number, entries[(RT_BITMAP, number)])
    media = {}
    for number in ICONS:
        if (RT_GROUP_ICON, number) in entries:
            media[number] = check_icon(number, entries).get(32)
    for i, first in enumerate(MEDIA_ICONS):
        for second in MEDIA_ICONS[i + 1:]:
            if media.get(first) is not None and media.get(first) == media.get(second):
                fail(f'icons {first} and {second} are the same picture')
    if ('EULA', 127) in entries:
        check_licence(entries[('EULA', 127)], string_of(entries, 33))
    if ('BINARIES', 159) in entries:
        check_notices(entries[('BINARIES', 159)], read(args.gpl))
    check_files(entries, args.art)
    check_repeatable(args)

    if failures:
        sys.exit(f'{len(failures)} failure(s)')
    print('ok')


if __name__ == '__main__':
    main()
