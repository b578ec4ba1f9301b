#!/usr/bin/env python3
"""Draws the add-on windows' own pictures into the given folder:
btn_drop_down.png, the arrow at the right of the popup's menu buttons."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
from png_writer import write_png  # noqa: E402  (the PNG writer all picture scripts share)


def drop_down(x, y):
    # A downward triangle, 9 wide and 5 high, in dark grey.
    return (48, 48, 48, 255) if y <= 4 and y <= x <= 8 - y else (0, 0, 0, 0)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(folder, "btn_drop_down.png"), 9, 5, drop_down)
