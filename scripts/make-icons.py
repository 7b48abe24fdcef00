#!/usr/bin/env python3
"""Draws the application icon (a storage controller with a flash bolt) as
32x32 and 48x48 PNG files into app/qt/resources/, and the same two images as
the Windows icon app/win32/quarnell.ico: the 32x32 image with 16 colours (4
bits a pixel), the 48x48 one with 256 (8 bits), each with its palette and its
transparency mask. Pure standard library."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "app", "qt", "resources")
WIN32 = os.path.join(HERE, "..", "app", "win32")


def inside(poly, x, y):
    hit = False
    j = len(poly) - 1
    for i in range(len(poly)):
        xi, yi = poly[i]
        xj, yj = poly[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def render(size):
    s = size / 32.0
    body = (3 * s, 5 * s, 29 * s, 27 * s)
    bays = [(6 * s, (9 + 6 * k) * s, 19 * s, (12 + 6 * k) * s) for k in range(3)]
    leds = [(22 * s, (9.5 + 6 * k) * s, 24 * s, (11.5 + 6 * k) * s) for k in range(3)]
    bolt = [(x * s, y * s) for x, y in [(19, 1), (10, 17), (16, 17), (12, 31), (23, 13), (17, 13), (21, 1)]]
    radius = 3 * s
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            x, y = px + 0.5, py + 0.5
            color = (0, 0, 0, 0)
            x0, y0, x1, y1 = body
            if x0 <= x <= x1 and y0 <= y <= y1:
                cx = min(max(x, x0 + radius), x1 - radius)
                cy = min(max(y, y0 + radius), y1 - radius)
                if (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2:
                    edge = x < x0 + s or x > x1 - s or y < y0 + s or y > y1 - s
                    color = (20, 40, 90, 255) if edge else (40, 80, 160, 255)
            for b in bays:
                if b[0] <= x <= b[2] and b[1] <= y <= b[3]:
                    color = (200, 205, 215, 255)
            for led in leds:
                if led[0] <= x <= led[2] and led[1] <= y <= led[3]:
                    color = (80, 220, 90, 255)
            if inside(bolt, x, y):
                color = (255, 200, 20, 255)
            row.extend(color)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")


def dib(size, rows, bits):
    """One icon image as Windows keeps it: a palette bitmap of `bits` bits a
    pixel (4: 16 colours, 8: 256), bottom row first, twice as tall in its
    header, then the 1-bit AND mask (set where the image is transparent),
    each row padded to 4 bytes. Transparent pixels take colour 0 (black), so
    the mask alone decides them."""
    colours = 1 << bits
    palette = [(0, 0, 0)]
    for row in rows:
        for px in range(size):
            r, g, b, a = row[1 + 4 * px:5 + 4 * px]
            if a and (r, g, b) not in palette:
                palette.append((r, g, b))
    if len(palette) > colours:
        raise SystemExit("the icon has %d colours, more than %d" % (len(palette), colours))
    palette += [(0, 0, 0)] * (colours - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, colours, 0)
    table = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    pixels = bytearray()
    mask = bytearray()
    stride = ((size * bits + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(rows):
        line = bytearray(stride)
        mask_line = bytearray(mask_stride)
        for px in range(size):
            r, g, b, a = row[1 + 4 * px:5 + 4 * px]
            index = palette.index((r, g, b)) if a else 0
            if bits == 8:
                line[px] = index
            else:
                line[px // 2] |= index << (4 if px % 2 == 0 else 0)
            if a == 0:
                mask_line[px // 8] |= 0x80 >> (px % 8)
        pixels.extend(line)
        mask.extend(mask_line)
    return header + table + bytes(pixels) + bytes(mask)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        # The colour count is 0 for 256 colours or more.
        count = (1 << bits) if bits < 8 else 0
        out += struct.pack("<BBBBHHII", size, size, count, 0, 1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, data in images)


images = []
for size, bits in ((32, 4), (48, 8)):
    rows = render(size)
    with open(os.path.join(OUT, "quarnell-%d.png" % size), "wb") as f:
        f.write(png(size, rows))
    images.append((size, bits, dib(size, rows, bits)))
with open(os.path.join(WIN32, "quarnell.ico"), "wb") as f:
    f.write(ico(images))
