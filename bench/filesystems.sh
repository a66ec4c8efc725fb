#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# to-72plus on the file systems where users keep firmware (ext4, tmpfs, XFS, btrfs, exFAT),
# against the same durable result made by cp + dd + rename + folder flush, by
# cp --reflink=always + the same (where the file system shares extents) and by a minimal C
# program doing the same durable steps (bench/durable_copy.c); and an 8 GiB sparse image on ext4.
# Writes bench/results-filesystems.md. Needs root (it mounts images). Usage:
#   bench/filesystems.sh [sizes...]   (7.2+ image sizes in bytes; 64 MiB and 1 GiB by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, to mount the file-system images" >&2; exit 2; }

scripts/install-deps.sh bench test
cmake --preset default >/dev/null
cmake --build --preset default --target morvane-cli >/dev/null
cli=$root/build/default/bin/morvane-cli

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(524289 1048576 67108864 1073741824)

work=$(mktemp -d /var/tmp/morvane-bench-fs.XXXXXX)
mounts=$work/mounts
cleanup() {
    "$root/tests/filesystems/filesystems.sh" stop "$mounts" || true
    umount "$work/tmpfs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
gcc -O2 -o "$work/durable_copy" bench/durable_copy.c
MORVANE_IMAGE_SIZE=8G tests/filesystems/filesystems.sh start "$mounts"
mkdir -p "$work/ext4" "$work/tmpfs" "$work/results"
mount -t tmpfs -o size=6G tmpfs "$work/tmpfs"
places=(ext4 "$work/ext4" tmpfs "$work/tmpfs" xfs "$mounts/xfs" btrfs "$mounts/btrfs" exfat "$mounts/exfat")

runs_for() {
    if [ "$1" -le 1048576 ]; then echo "--warmup 5 --runs 40"
    elif [ "$1" -le 67108864 ]; then echo "--warmup 2 --runs 10"
    else echo "--warmup 1 --runs 3"; fi
}

# The block: 18,093 bytes of the 7.2 image at 0x5F50 (24,400) go to 0x75F50 (483,152).
shell_copy() { # CP_OPTIONS: the same durable steps as morvane-cli, in the shell
    echo "cp $1 plus.img .copy.tmp && dd if=t72.img of=.copy.tmp iflag=skip_bytes,count_bytes oflag=seek_bytes" \
         "skip=24400 seek=483152 bs=18093 count=18093 conv=notrunc,fsync status=none" \
         "&& mv .copy.tmp plus.img.bin && sync ."
}

for ((i = 0; i < ${#places[@]}; i += 2)); do
    place=${places[i]}
    folder=${places[i + 1]}
    [ -d "$folder" ] && [ ! -f "$folder.skipped" ] || { echo "no $place here" >&2; continue; }
    cd "$folder"
    head -c 65536 /dev/urandom > t72.img
    for size in "${sizes[@]}"; do
        head -c "$size" /dev/urandom > plus.img
        commands=(-n morvane "$cli to-72plus plus.img t72.img"
                  -n "cp + dd" "$(shell_copy '')"
                  -n "minimal C program" "$work/durable_copy plus.img t72.img 24400 483152 plus.img.bin")
        if cp --reflink=always plus.img .probe 2>/dev/null; then
            commands+=(-n "cp --reflink + dd" "$(shell_copy --reflink=always)")
        fi
        rm -f .probe
        echo "== $place, $size bytes" >&2
        # Every peer must make the same bytes before its time means anything.
        eval "${commands[2]}" >/dev/null && mv plus.img.bin expected.bin
        for ((c = 3; c < ${#commands[@]}; c += 3)); do
            eval "${commands[c + 2]}" || { echo "${commands[c + 1]} failed on $place" >&2; exit 1; }
            cmp -s plus.img.bin expected.bin || { echo "${commands[c + 1]} gives other bytes on $place" >&2; exit 1; }
        done
        rm -f expected.bin
        # shellcheck disable=SC2046
        hyperfine --style basic --shell bash $(runs_for "$size") \
            --export-json "$work/results/$place-$size.json" "${commands[@]}" >/dev/null
        rm -f plus.img plus.img.bin
    done
    rm -f t72.img
    cd "$root"
done

# An 8 GiB sparse image holding 1 MiB of data.
cd "$work/ext4"
head -c 65536 /dev/urandom > t72.img
truncate -s 8G plus.img
head -c 1048576 /dev/urandom | dd of=plus.img conv=notrunc status=none
hyperfine --style basic --shell bash --warmup 1 --runs 5 --export-json "$work/results/sparse.json" \
    -n morvane "$cli to-72plus plus.img t72.img" \
    -n "cp --sparse=always + dd" "$(shell_copy --sparse=always)" >/dev/null
morvane_kib=$(stat -c %b plus.img.bin)
cd "$root"

python3 - "$work/results" "$morvane_kib" "${sizes[*]}" > bench/results-filesystems.md <<'PY'
import json, os, sys
results, blocks, sizes = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
def medians(path):
    data = json.load(open(path))["results"]
    return {r["command"]: r["median"] * 1000 for r in data}
def size_text(n):
    n = int(n)
    return f"{n >> 30} GiB" if n >= 1 << 30 else f"{n >> 20} MiB" if n >= 1 << 20 and n % (1 << 20) == 0 else f"{n:,} B"
print("# Benchmarks on file systems\n")
print("`bench/filesystems.sh`, as root: `to-72plus` on ext4 (the build machine's disk), tmpfs, and XFS,")
print("btrfs and exFAT (`exfat-fuse`) images of 8 GiB on loop devices. Every peer makes the same durable")
print("result: `cp + dd` is cp, dd with `conv=fsync`, mv and `sync .`; the minimal C program is")
print("`bench/durable_copy.c` (nameless file, one `copy_file_range`, the block, fsync, link, rename, folder")
print("fsync). Medians of hyperfine runs; rows under 10 ms are mostly start-up and flushes, and on this")
print("virtual machine they moved by up to a third between two runs of the whole script.\n")
print("| file system | 7.2+ image | morvane | cp + dd | cp --reflink + dd | minimal C program | morvane vs best peer | vs minimal program |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for place in ["ext4", "tmpfs", "xfs", "btrfs", "exfat"]:
    for size in sizes:
        path = os.path.join(results, f"{place}-{size}.json")
        if not os.path.exists(path):
            continue
        m = medians(path)
        peers = [v for k, v in m.items() if k != "morvane"]
        reflink = m.get("cp --reflink + dd")
        print(f"| {place} | {size_text(size)} | {m['morvane']:.1f} ms | {m['cp + dd']:.1f} ms | "
              f"{'%.1f ms' % reflink if reflink else '—'} | {m['minimal C program']:.1f} ms | "
              f"{m['morvane'] / min(peers):.2f}× | {m['morvane'] / m['minimal C program']:.2f}× |")
m = medians(os.path.join(results, "sparse.json"))
print(f"\n8 GiB sparse image holding 1 MiB, on ext4: morvane {m['morvane']:.1f} ms, "
      f"cp --sparse=always + dd {m['cp --sparse=always + dd']:.1f} ms; the result allocates "
      f"{blocks * 512 / 1048576:.1f} MiB.")
PY
echo "wrote bench/results-filesystems.md"
