#!/usr/bin/env python3
"""Draws the program's icon: a magnifying glass with a checkered lens.

Writes two 32 x 32 PNG files in the standard 16-colour palette, 4 bits per
pixel: quarnel-about.png on an opaque light-grey ground for the about box, and
quarnel.png whose ground is transparent for the program icon. Both come from
the same pixels; the ground is the one colour the glass never uses, so the
transparent copy only marks that palette entry as clear.

Only the standard library is used; run it from anywhere, it writes next to
itself. The generated files are committed, so building needs no Python.
"""

import math
import os
import struct
import zlib

# The standard 16 colours, in their usual order.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GROUND, GREY, BLUE, CYAN, WHITE = 0, 4, 7, 8, 12, 14, 15

SIZE = 32
LENS_CENTRE = 12.0          # lens centre, in both axes
LENS_RADIUS = 8.4           # the checkered glass
RIM_RADIUS = 10.6           # the black rim around it
CHECKER = 3                 # side of one checker square, in pixels
HANDLE_START, HANDLE_END = 10.0, 26.0   # along the diagonal, from the lens centre
HANDLE_HALF_WIDTH = 2.2
HANDLE_OUTLINE = 3.2


def pixel(x, y):
    # Sample at the pixel's centre.
    px, py = x + 0.5, y + 0.5
    dx, dy = px - LENS_CENTRE, py - LENS_CENTRE
    distance = math.hypot(dx, dy)
    if distance <= LENS_RADIUS:
        square = (int(px // CHECKER) + int(py // CHECKER)) % 2
        return CYAN if square == 0 else WHITE
    if distance <= RIM_RADIUS:
        return BLACK
    # The handle runs along the diagonal x = y, from the rim to the corner.
    along = (dx + dy) / math.sqrt(2.0)
    across = abs(dx - dy) / math.sqrt(2.0)
    if HANDLE_START <= along <= HANDLE_END:
        if across <= HANDLE_HALF_WIDTH:
            return BLUE
        if across <= HANDLE_OUTLINE:
            return NAVY
    return GROUND


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, rows, transparent_index=None):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)  # 4-bit palette
    palette = b"".join(bytes(colour) for colour in PALETTE)
    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for x in range(0, SIZE, 2):
            raw.append((row[x] << 4) | row[x + 1])
    chunks = [png_chunk(b"IHDR", header), png_chunk(b"PLTE", palette)]
    if transparent_index is not None:
        alpha = bytes(0 if i == transparent_index else 255 for i in range(transparent_index + 1))
        chunks.append(png_chunk(b"tRNS", alpha))
    chunks.append(png_chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
    chunks.append(png_chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + b"".join(chunks))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "quarnel-about.png"), rows)
    write_png(os.path.join(here, "quarnel.png"), rows, transparent_index=GROUND)


if __name__ == "__main__":
    main()
