#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the raw results of bench/run.sh into bench/results.md."""
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from summary import Timing, machine, per_round_ratio, size_text, timings  # noqa: E402

results = Path(sys.argv[1])
sizes = [int(s) for s in sys.argv[2].split()]
# morvane-cli's medians before the conversion was streamed (whole images read into memory),
# on the machine of the first run: small images must not have become slower.
BEFORE_STREAMING_MS = {
    524289: {"to-72": 5.5, "to-72plus": 6.8},
    1048576: {"to-72": 5.1, "to-72plus": 8.7},
}


def peaks_kib(tag):
    return dict(line.rsplit(" ", 1) for line in (results / f"{tag}.rss").read_text().splitlines())


baseline = int((results / "baseline").read_text().split()[1])
tools = [("morvane", "morvane"), ("cp + dd", "cpdd"), ("cp + dd, fsync", "cpdd_sync"), ("srec_cat", "srec")]
lines = [
    "# Benchmarks",
    "",
    f"{machine(results)}. Made by one run of `bench/run.sh`.",
    "",
    "Reproduce with `bench/run.sh` (or `bench/run.sh SIZE...` for other 7.2+ image sizes). morvane-cli",
    "and cp + dd run in interleaved rounds, each round in an order of its own (`bench/interleaved.py`,",
    "which takes the shell's own start off cp + dd as hyperfine does), each run after a `sync`, untimed,",
    "so that none pays for writing back what plain cp + dd left in the cache; srec_cat, a reference",
    "only, by hyperfine after them. Times are medians, each with the middle half of its rounds and their number",
    "beside it (40 rounds up to 1 MiB, 15 above; srec_cat 3 from 1 GiB on, shown with their range);",
    "ratios between interleaved programs are medians of the per-round ratios. Memory is the peak resident",
    "set from `/usr/bin/time -v` (for cp + dd, the larger of the two). morvane-cli always makes its",
    "result durable (fsync of the file and of its folder) and replaces it atomically; plain cp + dd",
    "and srec_cat do neither, so `cp + dd, fsync` (`dd conv=fsync`) is the like-for-like comparison.",
    "",
    f"morvane-cli's own baseline (`--version`): {baseline / 1024:.1f} MiB resident.",
    "",
    "| direction | 7.2+ image | tool | median (middle half, rounds) | peak memory | vs cp + dd | vs cp + dd, fsync |",
    "|---|---|---|---:|---:|---:|---:|",
]
verdicts = []
for size in sizes:
    for direction in ("to-72", "to-72plus"):
        tag = f"{direction}-{size}"
        measured = timings(results / f"{tag}.json") | timings(results / f"{tag}-reference.json")
        peaks = peaks_kib(tag)
        plain = measured["cp + dd"]
        durable = measured["cp + dd, fsync"]

        def ratio(timing, peer):  # srec_cat ran apart from the others: its rounds pair with none
            return timing.median / peer.median if timing is measured["srec_cat"] else per_round_ratio(timing, peer)

        for shown, key in tools:
            timing = measured[shown]
            lines.append(f"| {direction} | {size_text(size)} | {shown} | {timing.text()} | "
                         f"{int(peaks[key]) / 1024:.1f} MiB | {ratio(timing, plain):.2f}× | "
                         f"{ratio(timing, durable):.2f}× |")
        durable_ratio = per_round_ratio(measured["morvane"], durable)
        ours = measured["morvane"].median
        ours_kib = int(peaks["morvane"])
        if size in BEFORE_STREAMING_MS:
            before = BEFORE_STREAMING_MS[size][direction]
            verdicts.append((f"{direction}, {size_text(size)}: no slower than before streaming", ours <= before,
                             f"{ours:.1f} ms against {before:.1f} ms"))
        elif direction == "to-72":
            verdicts.append((f"to-72, {size_text(size)}: within 1.5× of a durable dd of the block",
                             durable_ratio <= 1.5, f"{durable_ratio:.2f}×"))
        else:
            verdicts.append((f"to-72plus, {size_text(size)}: within 1.1× of durable cp + dd",
                             durable_ratio <= 1.1, f"{durable_ratio:.2f}×"))
        verdicts.append((f"{direction}, {size_text(size)}: peak memory at most 8 MiB", ours_kib <= 8 * 1024,
                         f"{ours_kib / 1024:.1f} MiB"))

window = json.loads((results / "window.json").read_text())["results"]
wall = {entry["command"]: Timing(entry["times"]) for entry in window}
cpu = {entry["command"]: Timing(entry["cpu_times"]) for entry in window}
rounds = len(next(iter(wall.values())).times)
lines += [
    "",
    f"Window start, from the process's start to the window's first paint, on Xvfb, {rounds} starts of each"
    " in ABBA order (`bench/window_start.py`); processor time is the program's own, user and system:",
    "",
    "| window | median (middle half, rounds) | vs bare window | vs bare window with one label |"
    " processor time | vs bare window with one label |",
    "|---|---:|---:|---:|---:|---:|",
]
bare = wall["bare window"].median
label = "bare window with one label"
for name, timing in wall.items():
    lines.append(f"| {name} | {timing.text()} | {timing.median / bare:.2f}× | {timing.median / wall[label].median:.2f}× | "
                 f"{cpu[name].text()} | {cpu[name].median / cpu[label].median:.2f}× |")
ratio = wall["morvane"].median / bare
verdicts.append(("window start within 1.1× of the bare window", ratio <= 1.1, f"{ratio:.2f}×"))
ratio_label = wall["morvane"].median / wall[label].median
verdicts.append(("window start within 1.05× of the bare window with one label", ratio_label <= 1.05,
                 f"{ratio_label:.2f}×"))

lines += ["", "On other file systems: [results-filesystems.md](results-filesystems.md) (`bench/filesystems.sh`, as root).",
          "Small images, where start-up is most of a run: [results-small-images.md](results-small-images.md) (`bench/filesystems.sh`).",
          "The read-back's cost: [results-read-back.md](results-read-back.md) (`bench/read_back.sh`).",
          "The Windows window, under Wine: [results-windows.md](results-windows.md) (`bench/run-windows.sh`)."]
lines += ["", "## Targets", "", "| target | met | measured |", "|---|---|---|"]
lines += [f"| {what} | {'yes' if met else '**no**'} | {measured} |" for what, met, measured in verdicts]
print("\n".join(lines))
