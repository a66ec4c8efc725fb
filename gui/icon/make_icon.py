#!/usr/bin/env python3
"""Draws Morvane's 32 x 32, 16-colour icon and writes it as morvane.ico and morvane.png.

The picture: an engine computer's chip with its pins, and two arrows across it, one each
way, for the calibrations carried between the two units. Run it again after changing the
drawing; the build only uses the files it writes.
"""
import struct
import zlib
from pathlib import Path

# The Windows 16-colour palette, as (R, G, B).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_GREY, SILVER, LIME, YELLOW, NAVY, WHITE = 0, 8, 7, 10, 11, 4, 15
SIZE = 32
CLEAR = None


def draw():
    pixels = [[CLEAR] * SIZE for _ in range(SIZE)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour

    # Pins on all four sides.
    for at in range(8, 24, 3):
        fill(at, 2, at + 1, 5, SILVER)
        fill(at, 26, at + 1, 29, SILVER)
        fill(2, at, 5, at + 1, SILVER)
        fill(26, at, 29, at + 1, SILVER)
    # The chip: a dark body with a black rim and a notch.
    fill(5, 5, 26, 26, BLACK)
    fill(6, 6, 25, 25, NAVY)
    fill(7, 7, 9, 9, DARK_GREY)

    def arrow(row, colour, rightwards):
        shaft = range(9, 20) if rightwards else range(12, 23)
        for x in shaft:
            fill(x, row - 1, x, row + 1, colour)
        for step in range(5):
            x = 19 + step if rightwards else 12 - step
            fill(x, row - 4 + step, x, row + 4 - step, colour)

    arrow(12, LIME, True)
    arrow(20, YELLOW, False)
    fill(9, 16, 22, 16, WHITE)
    return pixels


def ico(pixels):
    xor_rows = []
    and_rows = []
    for row in reversed(pixels):  # bitmaps run bottom-up
        nibbles = [0 if p is CLEAR else p for p in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for p in row:
            mask = (mask << 1) | (1 if p is CLEAR else 0)
        and_rows.append(mask.to_bytes(4, "big"))
    image = b"".join(xor_rows) + b"".join(and_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(image), 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    body = header + palette + image
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(body), 22)
    return directory + body


def png(pixels):
    raw = b""
    for row in pixels:
        raw += b"\x00" + b"".join(
            bytes((0, 0, 0, 0)) if p is CLEAR else bytes(PALETTE[p] + (255,)) for p in row)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    picture = draw()
    (here / "morvane.ico").write_bytes(ico(picture))
    (here / "morvane.png").write_bytes(png(picture))
