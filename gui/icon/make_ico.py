#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the Windows icon MAINICON from the drawings: make_ico.py FOLDER OUT.ico SIZE..., with
a true-colour image of each SIZE besides the 16-colour 32-pixel one, each rendered from the
drawing in FOLDER that its drawings.txt names for that size."""
import sys
from pathlib import Path

from icon_images import ico

if __name__ == "__main__":
    folder, out, *sizes = sys.argv[1:]
    written = Path(out + ".part")
    written.write_bytes(ico(folder, [int(size) for size in sizes]))
    written.replace(out)
