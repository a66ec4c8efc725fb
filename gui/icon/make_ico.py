#!/usr/bin/env python3
"""Writes the Windows icon MAINICON from the drawing: make_ico.py morvane.svg OUT.ico SIZE...,
with a true-colour image of each SIZE besides the 16-colour 32-pixel one."""
import sys
from pathlib import Path

from icon_images import ico

if __name__ == "__main__":
    svg, out, *sizes = sys.argv[1:]
    written = Path(out + ".part")
    written.write_bytes(ico(svg, [int(size) for size in sizes]))
    written.replace(out)
