# SPDX-License-Identifier: GPL-3.0-or-later
"""Morvane's icon as pixels: each size rendered by rsvg-convert from the drawing that
drawings.txt names for it, read back from PNG, and laid out as the images of a Windows .ico.
make_ico.py writes the icon with it and check_icons.py proves with it that every shipped size
was rendered from its drawing."""
import struct
import subprocess
import zlib
from pathlib import Path

# The Windows 16-colour palette, as (R, G, B): the drawing uses these colours only.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def drawing_for(folder, size):
    """The drawing in folder that size is rendered from, as drawings.txt there names it."""
    for line in (Path(folder) / "drawings.txt").read_text().splitlines():
        words = line.split()
        if words and not line.startswith("#") and int(words[0]) == size:
            return Path(folder) / words[1]
    raise ValueError(f"drawings.txt names no drawing for {size} pixels")


def render_png(folder, size):
    """The icon at size x size pixels, rendered from its drawing in folder, as PNG bytes."""
    svg = drawing_for(folder, size)
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), str(svg)],
                          check=True, stdout=subprocess.PIPE).stdout


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(data):
    """(width, height, rows of (R, G, B, A)) of an 8-bit RGBA, non-interlaced PNG, as
    rsvg-convert writes them; anything else is refused."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at, compressed, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError(f"a PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    raw = zlib.decompress(compressed)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            predicted = (0, left, up, (left + up) // 2, _paeth(left, up, up_left))[kind]
            row[i] = (row[i] + predicted) & 0xFF
        rows.append([tuple(row[x:x + 4]) for x in range(0, stride, 4)])
        previous = row
    return width, height, rows


def sixteen_colours(rows):
    """Each pixel as a palette index, or None where the drawing is less than half there."""
    def nearest(pixel):
        r, g, b, a = pixel
        if a < 128:
            return None
        return min(range(16), key=lambda i: (PALETTE[i][0] - r) ** 2 + (PALETTE[i][1] - g) ** 2
                   + (PALETTE[i][2] - b) ** 2)
    return [[nearest(p) for p in row] for row in rows]


def _mask(rows, clear):
    """The AND mask: a bit set for each clear pixel, rows padded to 32 bits, bottom-up."""
    size = len(rows)
    row_bytes = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = 0
        for pixel in row:
            bits = (bits << 1) | (1 if clear(pixel) else 0)
        mask += (bits << (row_bytes * 8 - size)).to_bytes(row_bytes, "big")
    return mask


def true_colour_bitmap(rows):
    """A 32-bit icon image: a header, BGRA rows bottom-up, then the AND mask."""
    size = len(rows)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask = _mask(rows, lambda p: p[3] == 0)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + mask


def sixteen_colour_bitmap(indices):
    """A 4-bit icon image, for readers that know no more colours."""
    size = len(indices)
    xor = b""
    for row in reversed(indices):
        nibbles = [0 if i is None else i for i in row]
        xor += bytes((nibbles[x] << 4) | nibbles[x + 1] for x in range(0, size, 2))
    mask = _mask(indices, lambda i: i is None)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    return header + palette + xor + mask


def read_ico(data):
    """Each image of an .ico as (size, bits per pixel, rows): true-colour rows of (R, G, B, A),
    16-colour rows of palette indices (None where the mask is set)."""
    _, kind, count = struct.unpack("<HHH", data[:6])
    if kind != 1:
        raise ValueError("not an icon")
    images = []
    for n in range(count):
        side, _, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * n:22 + 16 * n])
        size = side or 256
        image = data[offset:offset + length]
        if image[:8] == b"\x89PNG\r\n\x1a\n":
            images.append((size, 32, read_png(image)[2]))
            continue
        header_size, width, height, _, depth = struct.unpack("<IiiHH", image[:16])
        if (width, height) != (size, 2 * size) or depth != bits:
            raise ValueError(f"image {n}: {width} x {height / 2} at {depth} bits, listed as {size} at {bits}")
        row_bytes = (size + 31) // 32 * 4
        if depth == 32:
            pixels = image[header_size:header_size + 4 * size * size]
            rows = [[(pixels[i + 2], pixels[i + 1], pixels[i], pixels[i + 3])
                     for i in range(4 * size * y, 4 * size * (y + 1), 4)] for y in range(size)]
        elif depth == 4:
            start = header_size + 4 * 16
            pixels = image[start:start + size * size // 2]
            mask = image[start + size * size // 2:]
            rows = []
            for y in range(size):
                row = []
                for x in range(size):
                    byte = pixels[y * size // 2 + x // 2]
                    clear = mask[y * row_bytes + x // 8] >> (7 - x % 8) & 1
                    row.append(None if clear else (byte >> 4 if x % 2 == 0 else byte & 0xF))
                rows.append(row)
        else:
            raise ValueError(f"image {n}: {depth} bits per pixel")
        images.append((size, depth, rows[::-1]))
    return images


def ico(folder, true_colour_sizes):
    """The .ico file's bytes, from the drawings in folder: the 16-colour 32-pixel image first,
    then each true-colour size; 256 is stored as PNG, as Windows reads it."""
    images = [(32, 16, 4, sixteen_colour_bitmap(sixteen_colours(read_png(render_png(folder, 32))[2])))]
    for size in true_colour_sizes:
        png = render_png(folder, size)
        images.append((size, 0, 32, png if size == 256 else true_colour_bitmap(read_png(png)[2])))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, bits, image in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(image), offset)
        offset += len(image)
    return directory + b"".join(image for *_, image in images)
