#!/usr/bin/env python3
"""Draws the desktop program's pictures as PNG files into the given folder:
app_icon.png (the program's icon), error_small.png (the error mark over it),
cropped_small.png (the dialogs' side picture) and welcome.png (the About picture)."""
import math
import os
import struct
import sys
import zlib

KEY_DARK = (92, 60, 38)
KEY_LIGHT = (240, 226, 196)


def write_png(path, width, height, pixel):
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        out.write(chunk(b"IEND", b""))


def coverage(d, edge):
    """Anti-aliased inside-ness of a point at distance d from a shape whose edge is at edge."""
    return max(0.0, min(1.0, edge - d + 0.5))


def keyhole_disc(x, y, size):
    """The program's mark: a dark disc with a light keyhole, scaled to size."""
    s = size / 32.0
    cx = cy = (size - 1) / 2
    a = coverage(math.hypot(x - cx, y - cy), 15.5 * s)
    if a == 0:
        return (0, 0, 0, 0)
    head = math.hypot(x - cx, y - 12 * s) < 4.2 * s
    foot = 12 * s <= y <= 23 * s and abs(x - cx) < (1.5 + (y / s - 12) * 0.18) * s
    r, g, b = KEY_LIGHT if head or foot else KEY_DARK
    return (r, g, b, int(255 * a))


def error_mark(x, y):
    c = 6.5
    a = coverage(math.hypot(x - c, y - c), 6.8)
    if a == 0:
        return (0, 0, 0, 0)
    on_cross = abs((x - c) - (y - c)) < 1.2 or abs((x - c) + (y - c)) < 1.2
    inside = abs(x - c) < 3.6 and abs(y - c) < 3.6
    if on_cross and inside:
        return (255, 255, 255, int(255 * a))
    return (204, 32, 32, int(255 * a))


def cropped_small(x, y):
    # A card with the mark on it, on a transparent ground.
    w, h = 87, 91
    if 6 <= x < w - 6 and 8 <= y < h - 4:
        if 23 <= x < 71 and 22 <= y < 70:
            px = keyhole_disc(x - 23, y - 22, 48)
            if px[3]:
                t = px[3] / 255
                return tuple(int(px[i] * t + 250 * (1 - t)) for i in range(3)) + (255,)
        edge = x in (6, w - 7) or y in (8, h - 5)
        return (180, 160, 140, 255) if edge else (250, 247, 240, 255)
    return (0, 0, 0, 0)


def welcome(x, y):
    w, h = 400, 249
    # A dark warm gradient, light enough at no point to hide white text.
    t = y / (h - 1)
    r, g, b = (int(64 + 40 * t), int(42 + 22 * t), int(30 + 14 * t))
    px = keyhole_disc(x - 250, y - 50, 128)
    if px[3]:
        a = px[3] / 255 * 0.85
        r, g, b = (int(px[0] * a + r * (1 - a)), int(px[1] * a + g * (1 - a)), int(px[2] * a + b * (1 - a)))
    return (r, g, b, 255)


def main(folder):
    write_png(os.path.join(folder, "app_icon.png"), 32, 32, lambda x, y: keyhole_disc(x, y, 32))
    write_png(os.path.join(folder, "error_small.png"), 14, 14, error_mark)
    write_png(os.path.join(folder, "cropped_small.png"), 87, 91, cropped_small)
    write_png(os.path.join(folder, "welcome.png"), 400, 249, welcome)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
