#!/usr/bin/env python3
"""Writes TamberKeychain.ico: a 32x32 folder icon, a dark disc with a keyhole."""
import math
import struct
import sys

SIZE = 32


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    d = math.hypot(x - cx, y - cy)
    if d > 15.5:
        return (0, 0, 0, 0)
    alpha = 255 if d < 14.5 else int(255 * (15.5 - d))
    # The keyhole: a round head and a tapering foot.
    head = math.hypot(x - cx, y - 12) < 4.2
    foot = 12 <= y <= 23 and abs(x - cx) < 1.5 + (y - 12) * 0.18
    if head or foot:
        return (240, 226, 196, alpha)  # BGRA
    return (92, 60, 38, alpha)


def main(out):
    rows = []
    for y in reversed(range(SIZE)):  # bottom-up
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    and_mask = b"\0" * (SIZE * 4)  # 32 bits per row, already a multiple of 4 bytes
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    with open(out, "wb") as f:
        f.write(icon + image)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "TamberKeychainTemplate/TamberKeychain.ico")
