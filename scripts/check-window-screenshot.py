#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a screenshot (binary PPM) of the package check's display: the window is there, 295 x 213,
and its longest caption is whole. Exits with the reason when it is not."""
import sys
data = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maximum, each separated by whitespace.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
at += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[at:]
def rgb(x, y):
    i = 3 * (y * width + x)
    return pixels[i], pixels[i + 1], pixels[i + 2]
# With no window manager the window is undecorated: the box of its background colour (the most
# common one that is not the black screen) is the window, 295 x 213.
from collections import Counter
colours = Counter(rgb(x, y) for y in range(0, height, 2) for x in range(0, width, 2))
colours.pop((0, 0, 0), None)
if not colours:
    sys.exit("no window on the screen")
face = colours.most_common(1)[0][0]
lit = [(x, y) for y in range(height) for x in range(width) if rgb(x, y) == face]
left, top = min(x for x, _ in lit), min(y for _, y in lit)
right, bottom = max(x for x, _ in lit), max(y for _, y in lit)
size = (right - left + 1, bottom - top + 1)
if size != (295, 213):
    sys.exit(f"the window is {size[0]} x {size[1]}, not 295 x 213")
# The longest caption, "Файл с оригинальной прошивкой Январь-7.2 (шаблон)" at (8, 48), must end
# inside the window with room to spare: a face too wide for it runs into the window's edge.
dark = [x for y in range(top + 48, top + 62) for x in range(left, right + 1) if sum(rgb(x, y)) < 200]
if not dark:
    sys.exit("no caption where the template's caption belongs")
if max(dark) - left > 289 or max(dark) - left < 200:
    sys.exit(f"the template's caption ends at x = {max(dark) - left}: cut off or in the wrong face")
print(f"check-deb-package: window {size[0]} x {size[1]}, captions whole")
