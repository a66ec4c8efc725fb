# SPDX-License-Identifier: GPL-3.0-or-later
"""What every benchmark report says the same way: the machine it ran on, sizes, and a median
with its spread (the middle half of the rounds) beside it."""
import datetime
import json
import os
import platform
import statistics
import subprocess

MIB = 1 << 20


def size_text(size):
    size = int(size)
    if size >= 1 << 30 and size % (1 << 30) == 0:
        return f"{size >> 30} GiB"
    return f"{size // MIB} MiB" if size % MIB == 0 else f"{size:,} B"


def machine(folder):
    """The date, processor, memory, kernel and the file system `folder` lies on."""
    def run(command):
        try:
            return subprocess.run(command, capture_output=True, text=True, shell=True).stdout.strip()
        except OSError:
            return "?"
    cpu = run("lscpu | sed -n 's/^Model name: *//p'") or platform.processor()
    memory = run("free -g | awk '/^Mem:/ {print $2 \" GiB\"}'")
    disk = run(f"df -T {folder} | awk 'NR==2 {{print $2}}'")
    return (f"Run on {datetime.date.today().isoformat()}: {cpu}, {os.cpu_count()} cores, {memory} memory; "
            f"Linux {platform.release()}; files on {disk}")


class Timing:
    """One command's rounds, in milliseconds."""

    def __init__(self, times_s):
        self.times = [t * 1000 for t in times_s]
        self.median = statistics.median(self.times)
        if len(self.times) >= 4:
            q1, _, q3 = statistics.quantiles(self.times, n=4)
        else:
            q1, q3 = min(self.times), max(self.times)
        self.low, self.high = q1, q3

    def text(self):
        """"10.0 ms (9.8–10.3, 40×)": the median, the middle half of the rounds, their number."""
        digits = 0 if self.median >= 1000 else 1
        return (f"{self.median:.{digits}f} ms ({self.low:.{digits}f}–{self.high:.{digits}f}, "
                f"{len(self.times)}×)")


def per_round_ratio(ours, theirs):
    """The median of the ratios of two commands' times taken in the same rounds
    (bench/interleaved.py): a slow round weighs on both sides of its ratio."""
    return statistics.median(a / b for a, b in zip(ours.times, theirs.times))


def timings(path):
    """Each command's Timing in a JSON file of bench/interleaved.py, hyperfine or window_start.py."""
    data = json.loads(open(path).read())["results"]
    return {entry["command"]: Timing(entry["times"]) for entry in data}
