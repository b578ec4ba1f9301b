"""Writes PNG files byte by byte, without an image library, for the scripts that
draw the programs' pictures and the image tests' fixtures."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_bytes(width, height, colour_type, rows, extra=b"", level=-1):
    """A PNG of 8-bit samples: rows are the rows' sample bytes, extra the chunks
    that go between the header and the data (a palette, a transparency)."""
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return SIGNATURE + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(raw, level)) + chunk(b"IEND", b"")


def write_png(path, width, height, pixel):
    """An RGBA picture whose pixel(x, y) gives each pixel's (r, g, b, a)."""
    rows = (b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    with open(path, "wb") as out:
        out.write(png_bytes(width, height, 6, rows, level=9))
