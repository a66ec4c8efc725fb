#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the raw results of bench/run.sh into the Markdown table of bench/results.md."""
import datetime
import json
import os
import platform
import subprocess
import sys
from pathlib import Path

results = Path(sys.argv[1])
sizes = [int(s) for s in sys.argv[2].split()]
MIB = 1 << 20
# morvane-cli's medians before the conversion was streamed (whole images read into memory),
# on the machine of the first run: small images must not have become slower.
BEFORE_STREAMING_MS = {
    524289: {"to-72": 5.5, "to-72plus": 6.8},
    1048576: {"to-72": 5.1, "to-72plus": 8.7},
}


def median_ms(tag, name):
    data = json.loads((results / f"{tag}.json").read_text())
    for entry in data["results"]:
        if entry["command"] == name:
            return entry["median"] * 1000
    raise KeyError(name)


def peaks_kib(tag):
    return dict(line.rsplit(" ", 1) for line in (results / f"{tag}.rss").read_text().splitlines())


def size_text(size):
    return f"{size // MIB} MiB" if size % MIB == 0 else f"{size:,} B"


def machine():
    def run(command):
        try:
            return subprocess.run(command, capture_output=True, text=True, shell=True).stdout.strip()
        except OSError:
            return "?"
    cpu = run("lscpu | sed -n 's/^Model name: *//p'") or platform.processor()
    memory = run("free -g | awk '/^Mem:/ {print $2 \" GiB\"}'")
    disk = run(f"df -T {results} | awk 'NR==2 {{print $2}}'")
    return (f"{cpu}, {os.cpu_count()} cores, {memory} memory; Linux {platform.release()}; "
            f"files on {disk}")


baseline = int((results / "baseline").read_text().split()[1])
tools = [("morvane", "morvane"), ("cp + dd", "cpdd"), ("cp + dd, fsync", "cpdd_sync"), ("srec_cat", "srec")]
lines = [
    "# Benchmarks",
    "",
    f"Run on {datetime.date.today().isoformat()}: {machine()}.",
    "",
    "Reproduce with `bench/run.sh` (or `bench/run.sh SIZE...` for other 7.2+ image sizes). Times are",
    "hyperfine medians; memory is the peak resident set from `/usr/bin/time -v` (for cp + dd, the larger",
    "of the two). morvane-cli always makes its result durable (fsync of the file and of its folder) and",
    "replaces it atomically; plain cp + dd and srec_cat do neither, so `cp + dd, fsync` (`dd conv=fsync`)",
    "is the like-for-like comparison.",
    "",
    f"morvane-cli's own baseline (`--version`): {baseline / 1024:.1f} MiB resident.",
    "",
    "| direction | 7.2+ image | tool | median | peak memory | vs cp + dd | vs cp + dd, fsync |",
    "|---|---|---|---:|---:|---:|---:|",
]
verdicts = []
for size in sizes:
    for direction in ("to-72", "to-72plus"):
        tag = f"{direction}-{size}"
        peaks = peaks_kib(tag)
        plain = median_ms(tag, "cp + dd")
        durable = median_ms(tag, "cp + dd, fsync")
        for shown, key in tools:
            ms = median_ms(tag, shown)
            lines.append(f"| {direction} | {size_text(size)} | {shown} | {ms:.1f} ms | "
                         f"{int(peaks[key]) / 1024:.1f} MiB | {ms / plain:.2f}× | {ms / durable:.2f}× |")
        ours = median_ms(tag, "morvane")
        ours_kib = int(peaks["morvane"])
        if size in BEFORE_STREAMING_MS:
            before = BEFORE_STREAMING_MS[size][direction]
            verdicts.append((f"{direction}, {size_text(size)}: no slower than before streaming", ours <= before,
                             f"{ours:.1f} ms against {before:.1f} ms"))
        elif direction == "to-72":
            verdicts.append((f"to-72, {size_text(size)}: within 1.5× of a durable dd of the block",
                             ours <= 1.5 * durable, f"{ours / durable:.2f}×"))
        else:
            verdicts.append((f"to-72plus, {size_text(size)}: within 1.1× of durable cp + dd",
                             ours <= 1.1 * durable, f"{ours / durable:.2f}×"))
        verdicts.append((f"{direction}, {size_text(size)}: peak memory at most 8 MiB", ours_kib <= 8 * 1024,
                         f"{ours_kib / 1024:.1f} MiB"))

window = json.loads((results / "window.json").read_text())["results"]
window_ms = {entry["command"]: entry["median"] * 1000 for entry in window}
window_cpu_ms = {entry["command"]: entry["cpu"] * 1000 for entry in window}
lines += [
    "",
    "Window start, from the process's start to the window's first paint, on Xvfb, 25 rounds in ABBA order"
    " (`bench/window_start.py`); processor time is the program's own, user and system:",
    "",
    "| window | median | vs bare window | vs bare window with one label | processor time | vs bare window with one label |",
    "|---|---:|---:|---:|---:|---:|",
]
label = "bare window with one label"
for name, ms in window_ms.items():
    cpu = window_cpu_ms[name]
    lines.append(f"| {name} | {ms:.1f} ms | {ms / window_ms['bare window']:.2f}× | {ms / window_ms[label]:.2f}× | "
                 f"{cpu:.1f} ms | {cpu / window_cpu_ms[label]:.2f}× |")
ratio = window_ms["morvane"] / window_ms["bare window"]
verdicts.append(("window start within 1.1× of the bare window", ratio <= 1.1, f"{ratio:.2f}×"))
ratio_label = window_ms["morvane"] / window_ms[label]
verdicts.append(("window start within 1.05× of the bare window with one label", ratio_label <= 1.05,
                 f"{ratio_label:.2f}×"))

lines += ["", "The Windows window, under Wine: [results-windows.md](results-windows.md) (`bench/run-windows.sh`)."]
lines += ["", "## Targets", "", "| target | met | measured |", "|---|---|---|"]
lines += [f"| {what} | {'yes' if met else '**no**'} | {measured} |" for what, met, measured in verdicts]
print("\n".join(lines))
