#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Proves that each shipped icon image is its own drawing rendered at its own size, not another
size scaled. Usage:
  check_icons.py FOLDER SIZE=FILE.png... [FILE.ico SIZE...]
where FOLDER holds the drawings and drawings.txt, which names the drawing of each size. Each
PNG must be SIZE pixels square and equal, pixel for pixel, to its drawing rendered at SIZE; an
.ico must hold exactly the listed true-colour sizes, each equal to its rendering, and a
16-colour 32-pixel image equal to the 32-pixel rendering in the 16 colours."""
import sys

from icon_images import read_ico, read_png, render_png, sixteen_colours


def rendered(folder, size):
    return read_png(render_png(folder, size))[2]


def check_png(folder, size, path):
    width, height, rows = read_png(open(path, "rb").read())
    if (width, height) != (size, size):
        return f"{path} is {width} x {height}, not {size} x {size}"
    if rows != rendered(folder, size):
        return f"{path} is not its drawing rendered at {size} pixels"
    return None


def check_ico(folder, path, sizes):
    images = read_ico(open(path, "rb").read())
    found = sorted(size for size, bits, _ in images if bits == 32)
    if found != sorted(sizes):
        return f"{path} holds the true-colour sizes {found}, not {sorted(sizes)}"
    if [size for size, bits, _ in images if bits == 4] != [32]:
        return f"{path} does not hold one 16-colour 32-pixel image"
    for size, bits, rows in images:
        expected = rendered(folder, size)
        if bits == 4:
            expected = sixteen_colours(expected)
        elif size < 256:
            # A bitmap keeps no colour where the pixel is clear: compare what is seen.
            expected = [[p if p[3] else (0, 0, 0, 0) for p in row] for row in expected]
            rows = [[p if p[3] else (0, 0, 0, 0) for p in row] for row in rows]
        if rows != expected:
            return f"the {size}-pixel, {bits}-bit image of {path} is not the drawing rendered at that size"
    return None


def main(folder, *rest):
    faults = []
    words = list(rest)
    while words:
        word = words.pop(0)
        if word.endswith(".ico"):
            sizes = []
            while words and words[0].isdigit():
                sizes.append(int(words.pop(0)))
            faults.append(check_ico(folder, word, sizes))
        else:
            size, path = word.split("=", 1)
            faults.append(check_png(folder, int(size), path))
    faults = [fault for fault in faults if fault]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
