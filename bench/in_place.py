#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times morvane-cli writing an output over in place (it has a second name) against the least
that keeps the same promise (bench/durable_copy.c in-place: the old contents kept aside, the
result written straight over the output, flushed and read back; and the same with what is read
back compared with what was meant), in interleaved rounds, each in the other's reverse order, on
the disk under /var/tmp and on tmpfs; writes bench/results-in-place.md.
Usage: bench/in_place.py MORVANE_CLI DURABLE_COPY [sizes...]"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from summary import Timing, machine, size_text  # noqa: E402

cli, floor = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sizes = [int(size) for size in sys.argv[3:]] or [256 << 20, 2 << 30]
places = {"ext4": "/var/tmp", "tmpfs": "/dev/shm"}


def rounds_for(size):
    return 15 if size >= 1 << 30 else 30


def timed(command, folder):
    # Each run finds the output as a file just made is found, in the cache, whatever the run
    # before it left there: one that read it back past the cache would slow the next one down.
    with open(os.path.join(folder, "plus.img.bin"), "rb") as output:
        while output.read(1 << 20):
            pass
    started = time.perf_counter()
    subprocess.run(command, cwd=folder, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


rows = []
for place, parent in places.items():
    for size in sizes:
        folder = tempfile.mkdtemp(prefix="morvane-in-place.", dir=parent)
        try:
            with open(os.path.join(folder, "plus.img"), "wb") as plus:
                for _ in range(size >> 20):
                    plus.write(os.urandom(1 << 20))
            with open(os.path.join(folder, "t72.img"), "wb") as image72:
                image72.write(os.urandom(65536))
            ours = [cli, "to-72plus", "plus.img", "t72.img"]
            least = [floor, "plus.img", "t72.img", "24400", "483152", "plus.img.bin", "in-place"]
            commands = {"morvane": ours, "floor": least, "compared": least + ["compared"]}
            # The output exists with a second name, so that both write it over in place.
            subprocess.run(ours, cwd=folder, check=True, stdout=subprocess.DEVNULL)
            os.link(os.path.join(folder, "plus.img.bin"), os.path.join(folder, "second-name"))
            expected = Path(folder, "plus.img.bin").read_bytes()
            for floor_name in ("floor", "compared"):
                subprocess.run(commands[floor_name], cwd=folder, check=True)
                if Path(folder, "plus.img.bin").read_bytes() != expected:
                    sys.exit(f"the {floor_name} floor gives other bytes ({place}, {size})")
            times = {name: [] for name in commands}
            ratios = {"floor": [], "compared": []}
            for index in range(rounds_for(size) + 1):
                order = list(commands) if index % 2 == 0 else list(reversed(commands))
                got = {name: timed(commands[name], folder) for name in order}
                if index == 0:
                    continue  # a warm-up round
                for name in order:
                    times[name].append(got[name])
                for floor_name in ratios:
                    ratios[floor_name].append(got["morvane"] / got[floor_name])
            if os.stat(os.path.join(folder, "second-name")).st_ino != os.stat(os.path.join(folder, "plus.img.bin")).st_ino:
                sys.exit("the output lost its second name: it was not written in place")
            rows.append((place, size, {name: Timing(times[name]) for name in commands},
                         {name: statistics.median(values) for name, values in ratios.items()}))
        finally:
            shutil.rmtree(folder)

print("# Writing over in place\n")
print(f"{machine('/var/tmp')}. Made by one run of `bench/in_place.py`.\n")
print("`to-72plus` over an output with a second name, so that it is written over in place, against")
print("`bench/durable_copy.c in-place`: the old contents kept aside in a nameless file, the output's")
print("length set, the base copied over it by the kernel up to the block, the block, the rest, the")
print("output flushed and read back from the disk; and `in-place compared`, which also compares what")
print("it reads back with what was meant (the base read again, and the block), as any check must.")
print("Each run finds the output cached, as a file just made is. Interleaved rounds after one")
print("warm-up, each in the other's reverse order; medians with the middle half of the rounds and")
print("their number, and the medians of the per-round ratios.\n")
print("| file system | 7.2+ image | morvane | floor | floor, compared | morvane vs floor | vs floor, compared |")
print("|---|---|---:|---:|---:|---:|---:|")
for place, size, timing, ratio in rows:
    print(f"| {place} | {size_text(size)} | {timing['morvane'].text()} | {timing['floor'].text()} | "
          f"{timing['compared'].text()} | {ratio['floor']:.2f}× | {ratio['compared']:.2f}× |")
