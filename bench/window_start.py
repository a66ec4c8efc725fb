#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times window starts in ABBA order, so that a machine growing slower or faster over the run
weighs on every program alike. Usage:
  window_start.py OUT.json ROUNDS NAME=PROGRAM...
Each round starts every program once in the given order, then once in the reverse order. The
medians and every round go to OUT.json as hyperfine writes them ({"results": [{"command",
"median", "cpu", "times", "cpu_times"}]}):
the wall time a user waits, and the processor time the program itself spent (user and system),
which what else the machine does disturbs far less."""
import json
import resource
import statistics
import subprocess
import sys
import time


def start(program):
    """(wall seconds, processor seconds) of one start."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    began = time.perf_counter()
    subprocess.run([program], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - began
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main(out, rounds, *named):
    programs = [word.split("=", 1) for word in named]
    times = {name: [] for name, _ in programs}
    for name, program in programs:  # warm-up: the files in the page cache
        start(program)
    for _ in range(int(rounds)):
        for name, program in programs + programs[::-1]:
            times[name].append(start(program))
    results = [{"command": name, "median": statistics.median(wall for wall, _ in times[name]),
                "cpu": statistics.median(cpu for _, cpu in times[name]),
                "times": [wall for wall, _ in times[name]], "cpu_times": [cpu for _, cpu in times[name]]}
               for name, _ in programs]
    with open(out, "w") as written:
        json.dump({"results": results}, written)


if __name__ == "__main__":
    main(*sys.argv[1:])
