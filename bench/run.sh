#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks morvane-cli against the same transfer done with cp + dd (plain and durable) and
# with srec_cat, both directions, and the window's start against bare Qt windows; writes the
# table to bench/results.md; then, as root, bench/filesystems.sh (bench/results-filesystems.md).
# Usage: bench/run.sh [sizes...]  (7.2+ image sizes in bytes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh bench
cmake --preset default -DMORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset default --parallel "$(nproc)" \
    --target morvane-cli bench_window_morvane bench_window_bare bench_window_bare_label >/dev/null
bin=$root/build/default/bin

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(524289 1048576 67108864 1073741824)

# On the real disk, not a RAM-backed /tmp, so that durable writes cost what they cost.
work=$(mktemp -d "${MORVANE_BENCH_DIR:-/var/tmp}/morvane-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
results=$work/results
mkdir -p "$results"
cd "$work"
head -c 65536 /dev/urandom > t72.img

# The block: 18,093 bytes at 0x75F50 (483,152) in a 7.2+ image, at 0x5F50 (24,400) in a 7.2 one.
dd_block() { # FROM TO SKIP SEEK EXTRA_CONV
    dd if="$1" of="$2" iflag=skip_bytes,count_bytes oflag=seek_bytes skip="$3" seek="$4" \
       bs=18093 count=18093 conv=notrunc"$5" status=none
}
export -f dd_block

# shellcheck source=bench/rounds.sh
. "$root/bench/rounds.sh"

peak_kib() { /usr/bin/time -f %M bash -c "$1" 2>&1 >/dev/null | tail -n 1; }

baseline_kib=$(peak_kib "$bin/morvane-cli --version")
echo "baseline $baseline_kib" > "$results/baseline"

for size in "${sizes[@]}"; do
    head -c "$size" /dev/urandom > plus.img
    for direction in to-72 to-72plus; do
        if [ "$direction" = to-72 ]; then
            cpdd="cp t72.img plus.img.bin && dd_block plus.img plus.img.bin 483152 24400 ''"
            cpdd_sync="cp t72.img plus.img.bin && dd_block plus.img plus.img.bin 483152 24400 ,fsync"
            srec="srec_cat t72.img -binary -exclude 0x5F50 0xA5FD plus.img -binary -crop 0x75F50 0x7A5FD -offset -0x70000 -o plus.img.bin -binary"
        else
            cpdd="cp plus.img plus.img.bin && dd_block t72.img plus.img.bin 24400 483152 ''"
            cpdd_sync="cp plus.img plus.img.bin && dd_block t72.img plus.img.bin 24400 483152 ,fsync"
            srec="srec_cat plus.img -binary -exclude 0x75F50 0x7A5FD t72.img -binary -crop 0x5F50 0xA5FD -offset 0x70000 -o plus.img.bin -binary"
        fi
        morvane="$bin/morvane-cli $direction plus.img t72.img"

        # Every tool must give the same bytes before its time means anything.
        eval "$morvane" >/dev/null; mv plus.img.bin expected.bin
        for name in cpdd cpdd_sync srec; do
            eval "${!name}"
            cmp -s plus.img.bin expected.bin || { echo "$name gives other bytes ($direction, $size)" >&2; exit 1; }
        done

        tag="$direction-$size"
        # Each starts with nothing left to write back: plain cp + dd leaves its result to the
        # page cache, whose writing back would land on whichever program ran next.
        # shellcheck disable=SC2046
        python3 "$root/bench/interleaved.py" $(runs_for "$size") --prepare sync --export-json "$results/$tag.json" \
            -n morvane "$morvane" -n "cp + dd" "$cpdd" -n "cp + dd, fsync" "$cpdd_sync"
        # shellcheck disable=SC2046
        hyperfine --style basic --shell bash $(reference_runs_for "$size") \
            --export-json "$results/$tag-reference.json" -n srec_cat "$srec" >/dev/null
        for name in morvane cpdd cpdd_sync srec; do
            echo "$name $(peak_kib "${!name}")" >> "$results/$tag.rss"
        done
        rm -f plus.img.bin expected.bin
    done
done

# On an X server of its own, as a desktop shows the window: 25 rounds in ABBA order.
# Xvfb picks a free display and names it on its output.
Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp > "$results/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$results/display" ] && break; sleep 0.1; done
DISPLAY=:$(cat "$results/display") QT_QPA_PLATFORM=xcb python3 "$root/bench/window_start.py" "$results/window.json" 25 \
    "morvane=$bin/bench_window_morvane" "bare window=$bin/bench_window_bare" \
    "bare window with one label=$bin/bench_window_bare_label"
kill "$xvfb"; wait "$xvfb" 2>/dev/null

python3 "$root/bench/report.py" "$results" "${sizes[*]}" > "$root/bench/results.md"
echo "wrote bench/results.md"

# The same on the other file systems, which takes mounting their images.
cd "$root"
if [ "$(id -u)" -eq 0 ]; then
    bench/filesystems.sh
else
    echo "bench/filesystems.sh skipped: it mounts file-system images, which needs root"
fi
