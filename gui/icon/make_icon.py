#!/usr/bin/env python3
"""Draws Morvane's icon and writes it as morvane.ico, morvane.png and hicolor/.

The drawing is a 32 x 32, 16-colour picture. morvane.ico holds it as it is, for the oldest
readers of the file, and true-colour images of 16, 48 and 256 pixels made from it, so that
Windows finds a sharp one at every scale; morvane.png is the 32-pixel picture, and
hicolor/NxN/morvane.png the same at 48, 64, 128 and 256 pixels for Linux desktops and
software centres.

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
# The sizes besides 32 that Linux desktops look for under share/icons/hicolor.
LINUX_SIZES = (48, 64, 128, 256)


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


def rgba(pixels, size):
    """The picture at `size` pixels as rows of (R, G, B, A), each pixel the average of the
    drawing's pixels it covers (so 16 px is smoothed, 256 px stays crisp)."""
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0, 0, 0, 0]
            ys = range(y * SIZE // size, -(-(y + 1) * SIZE // size))
            xs = range(x * SIZE // size, -(-(x + 1) * SIZE // size))
            # Each covered drawing pixel, weighted by how much of this pixel it covers.
            for sy in ys:
                for sx in xs:
                    wy = min((y + 1) * SIZE, (sy + 1) * size) - max(y * SIZE, sy * size)
                    wx = min((x + 1) * SIZE, (sx + 1) * size) - max(x * SIZE, sx * size)
                    weight = max(wy, 0) * max(wx, 0)
                    p = pixels[sy][sx]
                    if p is CLEAR or weight == 0:
                        continue
                    r, g, b = PALETTE[p]
                    total[0] += r * weight
                    total[1] += g * weight
                    total[2] += b * weight
                    total[3] += weight
            area = SIZE * SIZE
            if total[3] == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(total[0] / total[3]), round(total[1] / total[3]), round(total[2] / total[3]),
                            round(255 * total[3] / area)))
        rows.append(row)
    return rows


def png_of(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def true_colour_bitmap(rows):
    """A 32-bit icon image: BGRA rows bottom-up, then an AND mask of clear pixels."""
    size = len(rows)
    xor = b"".join(b"".join(struct.pack("BBBB", b, g, r, a) for r, g, b, a in row) for row in reversed(rows))
    mask_row_bytes = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = 0
        for r, g, b, a in row:
            bits = (bits << 1) | (1 if a == 0 else 0)
        bits <<= mask_row_bytes * 8 - size
        mask += bits.to_bytes(mask_row_bytes, "big")
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def sixteen_colour_bitmap(pixels):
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
    return header + palette + image


def ico(pixels):
    # (width, colours, bits per pixel, image); 256 is written as 0 and stored as PNG, as Windows reads it.
    images = [(SIZE, 16, 4, sixteen_colour_bitmap(pixels))]
    images += [(size, 0, 32, true_colour_bitmap(rgba(pixels, size))) for size in (16, 48)]
    images.append((256, 0, 32, png_of(rgba(pixels, 256))))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, bits, image in images:
        side = size % 256
        directory += struct.pack("<BBBBHHII", side, side, colours, 0, 1, bits, len(image), offset)
        offset += len(image)
    return directory + b"".join(image for *_, image in images)


def png(pixels):
    return png_of(rgba(pixels, SIZE))


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    picture = draw()
    (here / "morvane.ico").write_bytes(ico(picture))
    (here / "morvane.png").write_bytes(png(picture))
    for size in LINUX_SIZES:
        folder = here / "hicolor" / f"{size}x{size}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "morvane.png").write_bytes(png_of(rgba(picture, size)))
