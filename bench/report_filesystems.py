#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Turns the raw results of bench/filesystems.sh into bench/results-filesystems.md. Usage:
  report_filesystems.py RESULTS SPARSE_RESULT_BLOCKS SIZES"""
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from summary import machine, per_round_ratio, size_text, timings  # noqa: E402

results, blocks, sizes = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
print("# Benchmarks on file systems\n")
print(f"{machine(results)}. Made by one run of `bench/filesystems.sh`.\n")
print("`bench/filesystems.sh`, as root: `to-72plus` on ext4 (the build machine's disk), tmpfs, XFS,")
print("btrfs, exFAT (`exfat-fuse`) and FAT32 (`fusefat`, up to 256 MiB: it writes some 20 MB/s) images")
print("of 8 GiB on loop devices, and an sshfs share of a folder on this machine, through its own SFTP")
print("server. Every peer makes the same durable result: `cp + dd` is cp, dd with `conv=fsync`, mv and")
print("`sync .`; the minimal C program is `bench/durable_copy.c` (nameless file, one `copy_file_range`,")
print("the block, fsync, link, rename, folder fsync); through FUSE, where stamps may miss a change, it")
print("also runs with the reads morvane-cli makes there (the base copied through a buffer and, its")
print("pages dropped, read once more from the file system, the result read back), the floor the last")
print("column compares with. The programs run in interleaved rounds, each round in an order of its")
print("own (`bench/interleaved.py`, which takes the shell's own start off `cp + dd` as hyperfine")
print("does). Times are medians, each with the middle half of its rounds and their number; ratios")
print("are medians of the per-round ratios. Rows under 10 ms are mostly start-up and flushes.\n")
print("| file system | 7.2+ image | morvane | cp + dd | cp --reflink + dd | minimal C program |"
      " morvane vs best peer | vs minimal program | vs minimal program, same reads |")
print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
for place in ["ext4", "tmpfs", "xfs", "btrfs", "exfat", "vfat", "sshfs"]:
    for size in sizes:
        path = os.path.join(results, f"{place}-{size}.json")
        if not os.path.exists(path):
            continue
        m = timings(path)
        ours = m["morvane"]
        best = min((t for name, t in m.items() if name not in ("morvane", "minimal C program, same reads")),
                   key=lambda t: t.median)
        reflink = m.get("cp --reflink + dd")
        same_reads = m.get("minimal C program, same reads")
        print(f"| {place} | {size_text(size)} | {m['morvane'].text()} | {m['cp + dd'].text()} | "
              f"{reflink.text() if reflink else '—'} | {m['minimal C program'].text()} | "
              f"{per_round_ratio(ours, best):.2f}× | {per_round_ratio(ours, m['minimal C program']):.2f}× | "
              f"{f'{per_round_ratio(ours, same_reads):.2f}× ({same_reads.text()})' if same_reads else '—'} |")
m = timings(os.path.join(results, "sparse.json"))
print(f"\n8 GiB sparse image holding 1 MiB, on ext4: morvane {m['morvane'].text()}, "
      f"cp --sparse=always + dd {m['cp --sparse=always + dd'].text()}; the result allocates "
      f"{blocks * 512 / 1048576:.1f} MiB.")
