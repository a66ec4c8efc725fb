#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the Windows window under Wine: the size of the stripped morvane.exe, and its start to
# first paint against a bare Win32 window of the same size built the same way. Writes
# bench/results-windows.md. Usage: bench/run-windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh test python3
cmake --preset windows -DMORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset windows --parallel "$(nproc)" \
    --target morvane morvane-cli bench_window_win32_morvane bench_window_win32_bare >/dev/null
bin=$root/build/windows/bin
work=$(mktemp -d)
desktop=$work/desktop
trap 'cmake/wine-session.sh stop "$desktop"; rm -rf "$work"' EXIT
cmake/wine-session.sh start "$desktop"
export MORVANE_DISPLAY_FILE=$desktop/display

x86_64-w64-mingw32-strip -o "$work/morvane.exe" "$bin/morvane.exe"
x86_64-w64-mingw32-strip -o "$work/morvane-cli.exe" "$bin/morvane-cli.exe"
size_exe=$(stat -c %s "$work/morvane.exe")
size_cli=$(stat -c %s "$work/morvane-cli.exe")

# Wine's own start is part of every run; one run first so that its prefix and desktop are up.
cmake/wine-run.sh "$bin/bench_window_win32_bare.exe"
python3 bench/interleaved.py --warmup 3 --runs 20 --export-json "$work/window.json" \
    -n morvane "cmake/wine-run.sh $bin/bench_window_win32_morvane.exe" \
    -n "bare window" "cmake/wine-run.sh $bin/bench_window_win32_bare.exe"

python3 - "$work/window.json" "$size_exe" "$size_cli" > bench/results-windows.md <<'PY'
import sys
sys.path.insert(0, "bench")
from summary import machine, per_round_ratio, timings
results = timings(sys.argv[1])
size_exe, size_cli = int(sys.argv[2]), int(sys.argv[3])
ratio = per_round_ratio(results["morvane"], results["bare window"])
mib = 1 << 20
print("# Benchmarks of the Windows window (under Wine)")
print()
print(f"{machine('.')}. Made by one run of `bench/run-windows.sh`: mingw-w64 cross build, Wine 8 on")
print("Xvfb. Start times include Wine's own start; the two windows start in interleaved rounds")
print("(`bench/interleaved.py`). Times are medians with the middle half of the rounds and their")
print("number; the ratio is the median of the per-round ratios.")
print()
print("| what | measured | bar | met |")
print("|---|---:|---:|---|")
print(f"| morvane.exe, stripped | {size_exe / mib:.2f} MiB | 1.5 MiB | {'yes' if size_exe <= 1.5 * mib else '**no**'} |")
print(f"| morvane-cli.exe, stripped | {size_cli / mib:.2f} MiB | | |")
print(f"| start to first paint, morvane | {results['morvane'].text()} | | |")
print(f"| start to first paint, bare window | {results['bare window'].text()} | | |")
print(f"| morvane against the bare window | {ratio:.2f}× | 1.2× | {'yes' if ratio <= 1.2 else '**no**'} |")
PY
echo "wrote bench/results-windows.md"
