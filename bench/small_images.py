#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times morvane-cli's to-72plus of a small 7.2+ image, where start-up and the flushes are most
of a run, against the least that keeps the same promise (bench/durable_copy.c checked: the
durable steps, and the result read back from the disk and compared with what was meant), in
many interleaved rounds, each in the other's reverse order, in each folder given; writes the
table to standard output. Each run is started with posix_spawn and timed to its exit, so that
little but the two programs is in the times.
Usage: bench/small_images.py MORVANE_CLI DURABLE_COPY ROUNDS NAME=FOLDER..."""
import os
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from interleaved import timed  # noqa: E402
from summary import Timing, machine, size_text  # noqa: E402

cli, floor = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
rounds = int(sys.argv[3])
places = [argument.split("=", 1) for argument in sys.argv[4:]]
size = 524289  # a 512 KiB image and a byte more, so that it ends inside a block


rows = []
for place, folder in places:
    os.chdir(folder)
    Path("plus.img").write_bytes(os.urandom(size))
    Path("t72.img").write_bytes(os.urandom(65536))
    commands = {"morvane": [cli, "to-72plus", "plus.img", "t72.img"],
                "floor": [floor, "plus.img", "t72.img", "24400", "483152", "plus.img.bin", "checked"]}
    timed(commands["morvane"])
    expected = Path("plus.img.bin").read_bytes()
    timed(commands["floor"])
    if Path("plus.img.bin").read_bytes() != expected:
        sys.exit(f"the floor gives other bytes ({place})")
    times = {name: [] for name in commands}
    ratios = []
    for index in range(rounds + 5):
        order = list(commands) if index % 2 == 0 else list(reversed(commands))
        got = {name: timed(commands[name]) for name in order}
        if index < 5:
            continue  # warm-up rounds
        for name in order:
            times[name].append(got[name])
        ratios.append(got["morvane"] / got["floor"])
    rows.append((place, {name: Timing(values) for name, values in times.items()}, statistics.median(ratios)))
    for name in ("plus.img", "t72.img", "plus.img.bin"):
        os.remove(name)

print("# Small images\n")
print(f"{machine(places[0][1])}. Made by one run of `bench/small_images.py`.\n")
print(f"`to-72plus` of a {size_text(size)} 7.2+ image, where start-up and the flushes are most of a")
print("run, against `bench/durable_copy.c checked`: a nameless file, the base copied by the kernel,")
print("the block, the flush, the result read back from the disk and compared with what was meant")
print("(the base read again, and the block), the link, the rename and the folder's flush. Both are")
print("started with `posix_spawn` and timed to their exit, in interleaved rounds after five warm-up")
print("rounds, each in the other's reverse order; medians with the middle half of the rounds and")
print("their number, and the median of the per-round ratios.\n")
print("| file system | morvane | floor | morvane vs floor |")
print("|---|---:|---:|---:|")
for place, timing, ratio in rows:
    print(f"| {place} | {timing['morvane'].text()} | {timing['floor'].text()} | {ratio:.2f}× |")
