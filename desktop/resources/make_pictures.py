#!/usr/bin/env python3
"""Draws the desktop program's pictures as PNG files into the given folder:
app_icon.png (the program's icon), error_small.png (the error mark over it),
cropped_small.png (the dialogs' side picture) and welcome.png (the About picture);
and the main window's pictures: tool-bar, category, item and folder pictures, the
tray icons and the detail header strip (see main_window_pictures)."""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from png_writer import write_png  # noqa: E402  (the PNG writer all picture scripts share)

KEY_DARK = (92, 60, 38)
KEY_LIGHT = (240, 226, 196)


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



# --- The main window's pictures: flat shapes, anti-aliased from signed distances.

INK = (58, 44, 36)
PAPER = (250, 247, 240)


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_box(px, py, x0, y0, x1, y1, radius=0.0):
    """Distance to a rounded box from (x0, y0) to (x1, y1)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    qx = abs(px - cx) - (x1 - x0) / 2 + radius
    qy = abs(py - cy) - (y1 - y0) / 2 + radius
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - radius


def sd_segment(px, py, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - width / 2


def sd_ring(px, py, cx, cy, r, width):
    return abs(sd_circle(px, py, cx, cy, r)) - width / 2


def union(*ds):
    return min(ds)


def cut(d, hole):
    return max(d, -hole)


def render(size, layers):
    """A picture of size (w, h) drawn on a 32-unit grid scaled to the height;
    layers are (distance function of x, y in units, colour), painted in order."""
    w, h = size
    unit = h / 32.0

    def pixel(x, y):
        r = g = b = a = 0.0
        ux, uy = (x + 0.5) / unit, (y + 0.5) / unit
        for shape, colour in layers:
            cover = max(0.0, min(1.0, 0.5 - shape(ux, uy) * unit))
            if cover == 0:
                continue
            ca = cover * (colour[3] / 255 if len(colour) > 3 else 1.0)
            na = ca + a * (1 - ca)
            r = (colour[0] * ca + r * a * (1 - ca)) / na
            g = (colour[1] * ca + g * a * (1 - ca)) / na
            b = (colour[2] * ca + b * a * (1 - ca)) / na
            a = na
        return (int(round(r)), int(round(g)), int(round(b)), int(round(a * 255)))

    return pixel


def darker(colour, f=0.7):
    return tuple(int(c * f) for c in colour[:3])


def lighter(colour, f=0.55):
    return tuple(int(c + (255 - c) * f) for c in colour[:3])


def padlock(colour, open_shackle, keyhole=KEY_LIGHT):
    if open_shackle:
        shackle = lambda x, y: union(
            cut(sd_ring(x, y, 21, 10, 6, 3), 10 - y), sd_segment(x, y, 27, 10, 27, 15, 3))
    else:
        shackle = lambda x, y: union(
            cut(sd_ring(x, y, 16, 12, 7, 3), 12 - y), sd_segment(x, y, 9, 12, 9, 16, 3),
            sd_segment(x, y, 23, 12, 23, 16, 3))
    return [
        (shackle, (120, 120, 128)),
        (lambda x, y: sd_box(x, y, 5, 15, 27, 30, 3), colour),
        (lambda x, y: sd_box(x, y, 6, 16, 26, 18, 1), lighter(colour, 0.3)),
        (lambda x, y: union(sd_circle(x, y, 16, 21.5, 2.5), sd_segment(x, y, 16, 22, 16, 26.5, 2.2)), keyhole),
    ]


def browser_window(colour):
    return [
        (lambda x, y: sd_box(x, y, 2, 4, 30, 28, 3), colour),
        (lambda x, y: sd_box(x, y, 4, 9, 28, 26, 1), PAPER),
        (lambda x, y: union(sd_circle(x, y, 6, 6.5, 1.1), sd_circle(x, y, 9.5, 6.5, 1.1)), lighter(colour)),
        (lambda x, y: sd_box(x, y, 7, 12.5, 25, 16.5, 1), (200, 196, 190)),
        (lambda x, y: sd_box(x, y, 7, 19, 25, 23, 1), (200, 196, 190)),
        (lambda x, y: union(*(sd_circle(x, y, 10 + 4 * i, 21, 1.2) for i in range(4))), INK),
    ]


def card(colour):
    return [
        (lambda x, y: sd_box(x, y, 2, 7, 30, 26, 3), colour),
        (lambda x, y: sd_box(x, y, 2, 11, 30, 15, 0), darker(colour, 0.55)),
        (lambda x, y: sd_box(x, y, 6, 18, 12, 23, 1), (236, 200, 90)),
        (lambda x, y: sd_box(x, y, 16, 20, 26, 22, 1), lighter(colour)),
    ]


def person(colour):
    return [
        (lambda x, y: sd_circle(x, y, 16, 10, 6), colour),
        (lambda x, y: cut(sd_circle(x, y, 16, 31, 13), y - 18.5), colour),
        (lambda x, y: sd_circle(x, y, 25, 23, 6), (236, 200, 90)),
        (lambda x, y: sd_ring(x, y, 25, 23, 3, 1.6), INK),
    ]


def disc(colour):
    return [
        (lambda x, y: sd_circle(x, y, 16, 16, 14), colour),
        (lambda x, y: cut(sd_ring(x, y, 16, 16, 9.5, 2.5), min(x - 16, y - 16)), lighter(colour, 0.6)),
        (lambda x, y: sd_circle(x, y, 16, 16, 5), (226, 226, 232)),
        (lambda x, y: sd_circle(x, y, 16, 16, 2.2), (0, 0, 0, 0)),
    ]


def note(colour):
    return [
        (lambda x, y: max(sd_box(x, y, 5, 2, 27, 30, 2), (x - y - 16) / math.sqrt(2)), colour),
        (lambda x, y: max(18 - x, y - 11, (x - y - 16) / math.sqrt(2)), darker(colour, 0.8)),
        (lambda x, y: union(*(sd_box(x, y, 9, 13 + 4.5 * i, 23, 14.5 + 4.5 * i, 0.5) for i in range(3))),
         darker(colour, 0.55)),
        (lambda x, y: sd_box(x, y, 9, 8, 16, 9.5, 0.5), darker(colour, 0.55)),
    ]


def id_card(colour):
    return [
        (lambda x, y: sd_box(x, y, 2, 6, 30, 27, 3), colour),
        (lambda x, y: sd_box(x, y, 4, 10, 28, 25, 1), PAPER),
        (lambda x, y: sd_circle(x, y, 10.5, 14.5, 2.8), colour),
        (lambda x, y: max(cut(sd_circle(x, y, 10.5, 24, 5.5), y - 19.5), y - 25), colour),
        (lambda x, y: union(sd_box(x, y, 17, 13, 26, 14.5, 0.5), sd_box(x, y, 17, 17, 26, 18.5, 0.5),
                            sd_box(x, y, 17, 21, 23, 22.5, 0.5)), darker(colour, 0.8)),
    ]


def key(colour):
    return [
        (lambda x, y: cut(sd_circle(x, y, 9, 16, 7), sd_circle(x, y, 7, 16, 2.2)), colour),
        (lambda x, y: union(sd_box(x, y, 14, 14, 30, 18, 1), sd_box(x, y, 22, 17, 25, 23, 0.5),
                            sd_box(x, y, 27, 17, 30, 21, 0.5)), colour),
    ]


def folder_shape(colour):
    return [
        (lambda x, y: sd_box(x, y, 2, 6, 14, 12, 2), darker(colour, 0.8)),
        (lambda x, y: sd_box(x, y, 2, 9, 30, 27, 2), darker(colour, 0.8)),
        (lambda x, y: sd_box(x, y, 2, 12, 30, 27, 2), colour),
    ]


def system_folder(colour):
    return folder_shape(colour) + [(lambda x, y: sd_circle(x, y, 16, 19.5, 3.5), lighter(colour, 0.7))]


def trash(colour):
    return [
        (lambda x, y: union(sd_box(x, y, 4, 6, 28, 9, 1), sd_box(x, y, 12, 3, 20, 7, 1.2)), darker(colour, 0.8)),
        (lambda x, y: cut(sd_box(x, y, 7, 10, 25, 30, 2.5), union(
            *(sd_box(x, y, 11 + 4.5 * i, 14, 12.8 + 4.5 * i, 26, 0.8) for i in range(3)))), colour),
    ]


def gear(colour):
    def shape(x, y):
        r = math.hypot(x - 16, y - 16)
        angle = math.atan2(y - 16, x - 16)
        tooth = 0.5 + 0.5 * math.cos(8 * angle)
        outer = 11 + 3.5 * max(0.0, min(1.0, (tooth - 0.35) * 3))
        return cut(r - outer, sd_circle(x, y, 16, 16, 4.5))
    return [(shape, colour)]


def magnifier(colour):
    return [
        (lambda x, y: sd_circle(x, y, 13, 13, 8), (220, 234, 246)),
        (lambda x, y: sd_ring(x, y, 13, 13, 8.5, 3.4), colour),
        (lambda x, y: sd_segment(x, y, 19.5, 19.5, 28, 28, 5), darker(colour, 0.8)),
    ]


def keyboard(colour):
    layers = [(lambda x, y: sd_box(x, y, 1, 8, 31, 26, 3), colour)]
    keys = ([(4 + 4.5 * i, 11, 7.5 + 4.5 * i, 14.5) for i in range(6)] +
            [(6 + 4.5 * i, 16, 9.5 + 4.5 * i, 19.5) for i in range(5)] + [(9, 21, 23, 24)])
    layers.append((lambda x, y: union(*(sd_box(x, y, *k, 0.8) for k in keys)), lighter(colour, 0.75)))
    return layers


def tray(colour, open_shackle):
    return [(lambda x, y: sd_circle(x, y, 16, 16, 15.5), colour)] + [
        (lambda x, y, s=s: s(16 + (x - 16) / 0.8, 17 + (y - 17) / 0.8) * 0.8, c)
        for s, c in padlock(PAPER, open_shackle, colour)]


BLUE = (52, 101, 164)
GREEN = (46, 130, 84)
ORANGE = (206, 112, 38)
PURPLE = (117, 80, 123)
YELLOW = (237, 212, 0)
TEAL = (32, 128, 140)
BROWN = KEY_DARK
FOLDER = (214, 160, 60)

KINDS = [  # tool-bar, category and item names of each kind, and its picture
    ("TBWebForms", "Forms", "LoginItem", lambda: browser_window(BLUE)),
    ("TBWallet", "Wallet", "WalletItem", lambda: card(GREEN)),
    ("TBAccounts", "Accounts", "AccountItem", lambda: person(ORANGE)),
    ("TBSoftware", "Software", "SoftwareItem", lambda: disc(PURPLE)),
    ("TBSecureNotes", "SecureNotes", "SecureNoteItem", lambda: note(YELLOW)),
    ("TBIdentities", "Identities", "IdentityItem", lambda: id_card(TEAL)),
    ("TBPasswords", "Password", "PasswordItem", lambda: key(BROWN)),
]


def item_header(x, y):
    # A warm band, dark enough everywhere for white title text.
    t = y / 35
    s = x / 599
    r = int(92 - 30 * t - 20 * s)
    g = int(60 - 18 * t - 12 * s)
    b = int(38 - 10 * t - 6 * s)
    if y == 35:
        r, g, b = darker((r, g, b), 0.6)
    return (r, g, b, 255)


def main_window_pictures(folder):
    out = lambda name: os.path.join(folder, name + ".png")
    for toolbar, category, item, picture in KINDS:
        for name, size in ((toolbar, 32), (category, 32), (item, 16)):
            write_png(out(name), size, size, render((size, size), picture()))
    pictures32 = {
        "Lock": padlock(BROWN, False),
        "Unlock": padlock(GREEN, True),
        "Preferences": gear((96, 104, 116)),
        "TBFolder": folder_shape(FOLDER),
        "Search": magnifier((70, 84, 100)),
        "TBAutoType": keyboard((70, 74, 84)),
        "Locked": tray((168, 40, 32), False),
        "Unlocked": tray((40, 140, 60), True),
    }
    for name, layers in pictures32.items():
        write_png(out(name), 32, 32, render((32, 32), layers))
    pictures16 = {
        "SystemFolder": system_folder((120, 144, 170)),
        "TrashFolder": trash((120, 124, 130)),
        "UserFolder": folder_shape(FOLDER),
    }
    for name, layers in pictures16.items():
        write_png(out(name), 16, 16, render((16, 16), layers))
    write_png(out("ItemHeader"), 600, 36, item_header)


def main(folder):
    write_png(os.path.join(folder, "app_icon.png"), 32, 32, lambda x, y: keyhole_disc(x, y, 32))
    write_png(os.path.join(folder, "error_small.png"), 14, 14, error_mark)
    write_png(os.path.join(folder, "cropped_small.png"), 87, 91, cropped_small)
    write_png(os.path.join(folder, "welcome.png"), 400, 249, welcome)
    main_window_pictures(folder)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
