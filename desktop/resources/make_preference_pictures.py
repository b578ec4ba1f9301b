#!/usr/bin/env python3
"""Draws the preferences dialog's pictures as 32 x 32 PNG files into the given
folder: one per page button and the three browser rows' pictures."""
import math
import os
import sys

from make_pictures import coverage  # the same edge smoothing
from png_writer import write_png  # on the path once make_pictures is imported

SIZE = 32


def box(x, y, x0, y0, x1, y1):
    return min(coverage(x0 - x, 0), coverage(x - x1, 0), coverage(y0 - y, 0), coverage(y - y1, 0))


def segment_distance(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy)


def layers(*parts):
    """Paints (colour, alpha-function) parts in order, later ones over earlier ones."""

    def pixel(x, y):
        r = g = b = a = 0.0
        for colour, shape in parts:
            k = shape(x + 0.5, y + 0.5)
            if k <= 0:
                continue
            r = colour[0] * k + r * (1 - k)
            g = colour[1] * k + g * (1 - k)
            b = colour[2] * k + b * (1 - k)
            a = k + a * (1 - k)
        if a == 0:
            return (0, 0, 0, 0)
        return (int(r / a if a < 1 else r), int(g / a if a < 1 else g), int(b / a if a < 1 else b), int(255 * a))

    return pixel


def disc(cx, cy, radius):
    return lambda x, y: coverage(math.hypot(x - cx, y - cy), radius)


def ring(cx, cy, radius, width):
    return lambda x, y: coverage(abs(math.hypot(x - cx, y - cy) - radius), width / 2)


def line(ax, ay, bx, by, width):
    return lambda x, y: coverage(segment_distance(x, y, ax, ay, bx, by), width / 2)


def gear(x, y):
    d = math.hypot(x - 16, y - 16)
    angle = math.atan2(y - 16, x - 16)
    tooth = 13.5 if math.cos(angle * 8) > 0.3 else 10.5
    return min(coverage(d, tooth), 1 - coverage(d, 4.5))


def padlock(x, y):
    body = box(x, y, 7, 14, 25, 29)
    shackle = min(coverage(abs(math.hypot(x - 16, y - 13) - 6.5), 1.6), 1.0 if y < 15 else 0.0)
    return max(body, shackle)


def keyhole(x, y):
    return max(disc(16, 20, 2.4)(x, y), box(x, y, 15, 20, 17, 26))


def globe_lines(x, y):
    d = math.hypot(x - 16, y - 16)
    if d > 13:
        return 0
    return max(ring(16, 16, 13, 1.4)(x, y), line(3, 16, 29, 16, 1.2)(x, y), line(16, 3, 16, 29, 1.2)(x, y),
               coverage(abs(math.hypot((x - 16) * 2.0, y - 16) - 13), 1.0))


def triangle(x, y):
    # Rounded warning triangle pointing up.
    if y < 4 or y > 28:
        return 0.0
    half = (y - 4) * 0.58
    return min(coverage(abs(x - 16) - half, 0), coverage(y - 28, 0), coverage(4 - y, 0))


def arrows(x, y):
    arc = coverage(abs(math.hypot(x - 16, y - 16) - 10), 1.8)
    gap = 0.0 if (abs(x - 16) < 4 and y < 16) or (abs(x - 16) < 4 and y > 16) else 1.0
    head1 = min(1.0, max(0.0, 1 - abs(x - 20) / 4 - abs(y - 6) / 4) * 2)
    head2 = min(1.0, max(0.0, 1 - abs(x - 12) / 4 - abs(y - 26) / 4) * 2)
    return max(arc * gap, head1, head2)


BLUE = (44, 98, 170)
DARK = (60, 60, 66)
GOLD = (214, 160, 40)
GREEN = (56, 150, 72)
ORANGE = (226, 116, 32)
RED = (200, 48, 40)
WHITE = (255, 255, 255)
GREY = (130, 136, 146)
BROWN = (120, 80, 48)

PICTURES = {
    "pref_general.png": layers((GREY, gear)),
    "pref_keychain_small.png": layers((GOLD, padlock), (BROWN, keyhole)),
    "pref_backup.png": layers((BLUE, lambda x, y: box(x, y, 5, 17, 27, 28)), (WHITE, lambda x, y: box(x, y, 8, 21, 24, 24)),
                              (GREEN, line(16, 3, 16, 14, 3.2)),
                              (GREEN, lambda x, y: max(0.0, min(1.0, (1 - abs(x - 16) / 6 - abs(y - 14) / 5) * 2)))),
    "pref_ie.png": layers((BLUE, disc(16, 16, 13)), (WHITE, globe_lines)),
    "pref_ff.png": layers((ORANGE, disc(16, 16, 13)), (WHITE, globe_lines)),
    "pref_chrome.png": layers((GREEN, disc(16, 16, 13)), (WHITE, globe_lines)),
    "pref_logins.png": layers((GOLD, ring(10, 12, 6, 4)), (GOLD, line(14, 16, 27, 29, 3.6)),
                              (GOLD, line(22, 24, 26, 20, 3)), (GOLD, line(25, 27, 29, 23, 3))),
    "pref_autosave.png": layers((DARK, lambda x, y: box(x, y, 5, 5, 27, 27)), (WHITE, lambda x, y: box(x, y, 9, 5, 23, 13)),
                                (GREY, lambda x, y: box(x, y, 9, 18, 23, 27)), (GREEN, line(16, 19, 16, 25, 2))),
    "pref_autoupdate.png": layers((GREEN, arrows)),
    "pref_network.png": layers((DARK, line(16, 9, 7, 24, 2)), (DARK, line(16, 9, 25, 24, 2)), (DARK, line(7, 24, 25, 24, 2)),
                               (BLUE, disc(16, 8, 5)), (BLUE, disc(7, 24, 5)), (BLUE, disc(25, 24, 5))),
    "pref_warnings.png": layers((GOLD, triangle), (DARK, line(16, 12, 16, 20, 2.6)), (DARK, disc(16, 24.5, 1.6))),
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, pixel in PICTURES.items():
        write_png(os.path.join(folder, name), SIZE, SIZE, pixel)


if __name__ == "__main__":
    main()
