#!/usr/bin/env python3
"""Draws the wizard's pictures and prepares the texts the program carries.

    make-wizard-art.py OUTDIR LICENCE NOTICES GPLTEXT

Writes into OUTDIR:
    watermark.bmp   164 x 314, 24 bits: the left-hand picture of the welcome
                    and finish pages (a gradient with the rescue symbol)
    header.bmp      49 x 49, 24 bits: the picture in the pages' header band
    app.ico         16, 32 and 48 pixels, 32 bits with alpha and AND mask:
                    the rescue symbol (a life ring around a disc)
    iso.ico, disc.ico, floppy.ico, removable.ico
                    32 and 16 pixels, 32 bits: the kinds of startup medium
    licence.txt     LICENCE as UTF-8 with a byte-order mark, CRLF line ends
    notices.txt     NOTICES followed by GPLTEXT (Debian's
                    /usr/share/common-licenses/GPL-2), 8-bit ASCII, CRLF

Everything is drawn here from circles, rings, rectangles and polygons,
sampled 4 x 4 per pixel; only the standard library is used and no clock or
random value, so every run writes the same bytes.

In LICENCE and NOTICES a blank line ends a paragraph and a line starting
with "- " starts a list item; the other lines of a paragraph are joined, so
that the edit controls showing the texts wrap them at their own width.
"""

import os
import struct
import sys

SAMPLES = 4
LICENCE_LIMIT = 65536
NOTICES_LIMIT = 1 << 20


# --- drawing ----------------------------------------------------------------

class Canvas:
    """Premultiplied RGBA pixels in 0..1, y growing downwards."""

    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.width = width
        self.height = height
        r, g, b, a = fill
        self.pixels = [[r * a, g * a, b * a, a] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        if a <= 0.0:
            return
        pixel = self.pixels[y * self.width + x]
        keep = 1.0 - a
        pixel[0] = r * a + pixel[0] * keep
        pixel[1] = g * a + pixel[1] * keep
        pixel[2] = b * a + pixel[2] * keep
        pixel[3] = a + pixel[3] * keep

    def fill(self, shape, paint, box):
        """Paints the part of `shape` (a predicate over points) inside `box`
        (x0, y0, x1, y1 in pixels) with `paint` (a colour or a function of the
        pixel centre giving one), weighted by the share of samples inside."""
        x0, y0, x1, y1 = box
        x0 = max(0, int(x0) - 1)
        y0 = max(0, int(y0) - 1)
        x1 = min(self.width, int(x1) + 2)
        y1 = min(self.height, int(y1) + 2)
        offsets = [(i + 0.5) / SAMPLES for i in range(SAMPLES)]
        total = SAMPLES * SAMPLES
        for y in range(y0, y1):
            for x in range(x0, x1):
                inside = 0
                for dy in offsets:
                    for dx in offsets:
                        if shape(x + dx, y + dy):
                            inside += 1
                if inside:
                    colour = paint(x + 0.5, y + 0.5) if callable(paint) else paint
                    self.blend(x, y, colour, inside / total)

    def straight(self, x, y):
        """The pixel as straight (not premultiplied) bytes R, G, B, A."""
        r, g, b, a = self.pixels[y * self.width + x]
        if a <= 0.0:
            return 0, 0, 0, 0
        return (to_byte(r / a), to_byte(g / a), to_byte(b / a), to_byte(a))


def to_byte(value):
    return max(0, min(255, int(value * 255.0 + 0.5)))


def mix(c0, c1, t):
    t = max(0.0, min(1.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, inner, outer):
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return inner * inner <= d <= outer * outer
    return inside


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def bounds(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return min(xs), min(ys), max(xs), max(ys)


def square(cx, cy, r):
    return cx - r, cy - r, cx + r, cy + r


def fill_rect(canvas, x0, y0, x1, y1, paint):
    canvas.fill(rect(x0, y0, x1, y1), paint, (x0, y0, x1, y1))


INK = (0.13, 0.16, 0.22, 1.0)
RED = (0.85, 0.14, 0.12, 1.0)
WHITE = (1.0, 1.0, 1.0, 1.0)


def draw_disc(canvas, cx, cy, r):
    """An optical disc: silver with a four-lobed sheen, a clear hub, a hole."""
    silver = (0.78, 0.81, 0.86, 1.0)
    sheen = (0.93, 0.96, 1.0, 1.0)
    tint = (0.62, 0.72, 0.86, 1.0)

    def paint(x, y):
        dx, dy = x - cx, y - cy
        d = dx * dx + dy * dy
        # dx*dy/d runs from -0.5 to 0.5 around the disc: two bright and two
        # tinted lobes, the way light falls on a disc's tracks.
        t = dx * dy / d if d else 0.0
        return mix(tint, sheen, t + 0.5) if t < 0 else mix(silver, sheen, t * 2.0)
    edge = max(0.6, r * 0.05)
    canvas.fill(ring(cx, cy, r * 0.16, r), INK, square(cx, cy, r))
    canvas.fill(ring(cx, cy, r * 0.16 + edge, r - edge), paint, square(cx, cy, r))
    canvas.fill(ring(cx, cy, r * 0.16 + edge, r * 0.36), (0.88, 0.90, 0.93, 1.0),
                square(cx, cy, r))


def draw_life_ring(canvas, cx, cy, inner, outer):
    """A life ring: four red and four white quarters split on the diagonals."""
    edge = max(0.6, outer * 0.05)
    canvas.fill(ring(cx, cy, inner, outer), INK, square(cx, cy, outer))
    band = ring(cx, cy, inner + edge, outer - edge)
    canvas.fill(lambda x, y: band(x, y) and abs(x - cx) >= abs(y - cy), RED,
                square(cx, cy, outer))
    canvas.fill(lambda x, y: band(x, y) and abs(x - cx) < abs(y - cy), WHITE,
                square(cx, cy, outer))


def draw_rescue(canvas, x, y, size):
    """The program's symbol: a life ring around a disc, in a size x size box."""
    c = size / 2.0
    draw_disc(canvas, x + c, y + c, size * 0.33)
    draw_life_ring(canvas, x + c, y + c, size * 0.31, size * 0.49)


def fill_cut_box(canvas, x0, y0, x1, y1, cut, edge, face):
    """A box with its top right corner cut off: an ink outline `edge` wide
    around a `face` coloured inside."""
    outline = [(x0, y0), (x1 - cut, y0), (x1, y0 + cut), (x1, y1), (x0, y1)]
    canvas.fill(polygon(outline), INK, bounds(outline))
    inner = [(x0 + edge, y0 + edge), (x1 - cut - edge * 0.4, y0 + edge),
             (x1 - edge, y0 + cut + edge * 0.4), (x1 - edge, y1 - edge), (x0 + edge, y1 - edge)]
    canvas.fill(polygon(inner), face, bounds(inner))


def draw_floppy(canvas, s):
    e = max(0.7, s * 0.04)
    fill_cut_box(canvas, s * 0.06, s * 0.06, s * 0.94, s * 0.94, s * 0.14, e,
                 (0.14, 0.30, 0.62, 1.0))
    # The metal shutter with its window, then the paper label.
    fill_rect(canvas, s * 0.28, s * 0.06 + e, s * 0.70, s * 0.36, (0.74, 0.77, 0.80, 1.0))
    fill_rect(canvas, s * 0.52, s * 0.12, s * 0.62, s * 0.31, (0.30, 0.33, 0.38, 1.0))
    fill_rect(canvas, s * 0.20, s * 0.50, s * 0.80, s * 0.94 - e, WHITE)
    if s >= 24:
        for top in (0.60, 0.70, 0.80):
            fill_rect(canvas, s * 0.27, s * top, s * 0.73, s * top + max(1.0, s * 0.03),
                      (0.55, 0.65, 0.85, 1.0))


def draw_disc_icon(canvas, s):
    draw_disc(canvas, s * 0.5, s * 0.5, s * 0.47)


def draw_iso(canvas, s):
    """An image file: a page with a folded corner and a disc on it."""
    fold = s * 0.22
    e = max(0.7, s * 0.035)
    fill_cut_box(canvas, s * 0.14, s * 0.03, s * 0.78, s * 0.97, fold, e, (0.97, 0.97, 0.95, 1.0))
    corner = [(s * 0.78 - fold, s * 0.03), (s * 0.78, s * 0.03 + fold),
              (s * 0.78 - fold, s * 0.03 + fold)]
    canvas.fill(polygon(corner), (0.70, 0.72, 0.76, 1.0), bounds(corner))
    if s >= 24:
        for top in (0.30, 0.40):
            fill_rect(canvas, s * 0.24, s * top, s * 0.50, s * top + max(1.0, s * 0.03),
                      (0.60, 0.62, 0.68, 1.0))
    draw_disc(canvas, s * 0.64, s * 0.66, s * 0.33)


def draw_removable(canvas, s):
    """A USB stick standing upright: metal plug on top, body below."""
    fill_rect(canvas, s * 0.34, s * 0.02, s * 0.66, s * 0.34, INK)
    e = max(0.7, s * 0.035)
    fill_rect(canvas, s * 0.34 + e, s * 0.02 + e, s * 0.66 - e, s * 0.34, (0.80, 0.82, 0.85, 1.0))
    for left in (0.41, 0.53):
        fill_rect(canvas, s * left, s * 0.10, s * (left + 0.07), s * 0.18, (0.30, 0.33, 0.38, 1.0))
    canvas.fill(rounded(s * 0.22, s * 0.30, s * 0.78, s * 0.98, s * 0.10), INK,
                (s * 0.22, s * 0.30, s * 0.78, s * 0.98))
    green = (0.10, 0.55, 0.45, 1.0)
    light = (0.35, 0.78, 0.66, 1.0)
    canvas.fill(rounded(s * 0.22 + e, s * 0.30 + e, s * 0.78 - e, s * 0.98 - e, s * 0.08),
                lambda x, y: mix(light, green, (x / s - 0.22) / 0.56),
                (s * 0.22, s * 0.30, s * 0.78, s * 0.98))
    canvas.fill(circle(s * 0.5, s * 0.82, s * 0.06), (0.95, 0.80, 0.20, 1.0),
                square(s * 0.5, s * 0.82, s * 0.06))


def icon_canvas(draw, size):
    canvas = Canvas(size, size)
    draw(canvas, size)
    return canvas


def draw_app(canvas, s):
    draw_rescue(canvas, 0, 0, s)


def watermark():
    width, height = 164, 314
    top = (0.05, 0.14, 0.34, 1.0)
    bottom = (0.09, 0.44, 0.58, 1.0)
    canvas = Canvas(width, height)
    for y in range(height):
        colour = mix(top, bottom, y / (height - 1))
        for x in range(width):
            canvas.blend(x, y, colour, 1.0)
    # Faint rings spreading from the symbol, like ripples round a life ring.
    cx, cy = width / 2.0, 118.0
    for radius in (96.0, 128.0, 160.0, 192.0):
        canvas.fill(ring(cx, cy, radius - 1.5, radius + 1.5), (1.0, 1.0, 1.0, 0.08),
                    (0, 0, width, height))
    canvas.fill(circle(cx, cy, 70.0), (1.0, 1.0, 1.0, 0.10), square(cx, cy, 70.0))
    draw_rescue(canvas, cx - 56.0, cy - 56.0, 112.0)
    return canvas


def header():
    canvas = Canvas(49, 49, WHITE)
    draw_rescue(canvas, 2.0, 2.0, 45.0)
    return canvas


# --- file formats -------------------------------------------------------------

def bmp24(canvas, background=(255, 255, 255)):
    """A bottom-up 24-bit BMP of the canvas laid over an opaque background."""
    row = (canvas.width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(canvas.height - 1, -1, -1):
        line = bytearray()
        for x in range(canvas.width):
            r, g, b, a = canvas.straight(x, y)
            keep = 255 - a
            line += bytes(((b * a + background[2] * keep + 127) // 255,
                           (g * a + background[1] * keep + 127) // 255,
                           (r * a + background[0] * keep + 127) // 255))
        pixels += line + bytes(row - len(line))
    info = struct.pack('<IiiHHIIiiII', 40, canvas.width, canvas.height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + bytes(pixels)


def icon_image(canvas):
    """One icon image: a 32-bit DIB of double height (colour, then mask)."""
    size = canvas.width
    colour = bytearray()
    mask = bytearray()
    mask_row = ((size + 31) // 32) * 4
    for y in range(size - 1, -1, -1):
        bits = bytearray(mask_row)
        for x in range(size):
            r, g, b, a = canvas.straight(x, y)
            colour += bytes((b, g, r, a))
            # Where nothing is drawn the mask keeps the screen and the colour adds
            # nothing to it, so drawing without alpha shows the same outline.
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(colour) + len(mask),
                       0, 0, 0, 0)
    return info + bytes(colour) + bytes(mask)


def ico(canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for canvas, image in zip(canvases, images):
        out += struct.pack('<BBBBHHII', canvas.width % 256, canvas.height % 256, 0, 0, 1, 32,
                           len(image), offset)
        offset += len(image)
    return out + b''.join(images)


# --- texts ------------------------------------------------------------------

def reflow(text):
    """Paragraphs and list items as single lines, joined by CRLF."""
    out = []
    paragraph = []
    for line in text.replace('\r\n', '\n').split('\n') + ['']:
        stripped = line.strip()
        if not stripped:
            if paragraph:
                out.append('\r\n'.join(paragraph))
                paragraph = []
            continue
        if paragraph and not stripped.startswith('- '):
            paragraph[-1] += ' ' + stripped
        else:
            paragraph.append(stripped)
    return '\r\n\r\n'.join(out) + '\r\n'


def licence_text(path):
    with open(path, encoding='utf-8') as f:
        data = b'\xef\xbb\xbf' + reflow(f.read()).encode('utf-8')
    if len(data) > LICENCE_LIMIT:
        sys.exit(f'{path}: {len(data)} bytes, more than {LICENCE_LIMIT}')
    return data


def notices_text(path, gpl_path):
    with open(path, encoding='ascii') as f:
        text = reflow(f.read())
    with open(gpl_path, encoding='ascii') as f:
        gpl = f.read().replace('\r\n', '\n').replace('\f', '').rstrip('\n') + '\n'
    text += '\r\n' + gpl.replace('\n', '\r\n')
    data = text.encode('ascii')
    if not 1 <= len(data) <= NOTICES_LIMIT:
        sys.exit(f'{path}: {len(data)} bytes, outside 1 to {NOTICES_LIMIT}')
    return data


ICONS = (
         ('app.ico', draw_app, (16, 32, 48)),
         ('iso.ico', draw_iso, (32, 16)),
         ('disc.ico', draw_disc_icon, (32, 16)),
         ('floppy.ico', draw_floppy, (32, 16)),
         ('removable.ico', draw_removable, (32, 16)),
         )


def write(folder, name, data):
    path = os.path.join(folder, name)
    # Written whole under another name first, so that an interrupted run never
    # leaves a short file that the resource compiler would take.
    with open(path + '.part', 'wb') as f:
        f.write(data)
    os.replace(path + '.part', path)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    folder, licence, notices, gpl = argv[1:]
    os.makedirs(folder, exist_ok=True)
    write(folder, 'watermark.bmp', bmp24(watermark()))
    write(folder, 'header.bmp', bmp24(header()))
    for name, draw, sizes in ICONS:
        write(folder, name, ico([icon_canvas(draw, size) for size in sizes]))
    write(folder, 'licence.txt', licence_text(licence))
    write(folder, 'notices.txt', notices_text(notices, gpl))


if __name__ == '__main__':
    main(sys.argv)
