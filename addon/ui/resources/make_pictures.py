#!/usr/bin/env python3
"""Draws the add-on windows' own pictures into the given folder:
btn_drop_down.png, the arrow at the right of the popup's menu buttons."""
import os
import struct
import sys
import zlib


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


def drop_down(x, y):
    # A downward triangle, 9 wide and 5 high, in dark grey.
    return (48, 48, 48, 255) if y <= 4 and y <= x <= 8 - y else (0, 0, 0, 0)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(folder, "btn_drop_down.png"), 9, 5, drop_down)
