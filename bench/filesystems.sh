#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# to-72plus on the file systems where users keep firmware (ext4, tmpfs, XFS, btrfs, exFAT, FAT,
# an sshfs share),
# against the same durable result made by cp + dd + rename + folder flush, by
# cp --reflink=always + the same (where the file system shares extents) and by a minimal C
# program doing the same durable steps (bench/durable_copy.c; through FUSE also with the same
# reads);
# and an 8 GiB sparse image on ext4. Then a small image on ext4, tmpfs and XFS, where start-up
# is most of a run, in many interleaved rounds against the same steps with the result checked
# (bench/small_images.py).
# Writes bench/results-filesystems.md and bench/results-small-images.md. Needs root (it mounts
# images). Usage:
#   bench/filesystems.sh [sizes...]   (7.2+ image sizes in bytes; 512 KiB + 1, 16 MiB, 256 MiB
#                                      and 1 GiB by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, to mount the file-system images" >&2; exit 2; }

scripts/install-deps.sh bench test
cmake --preset default >/dev/null
cmake --build --preset default --target morvane-cli >/dev/null
cli=$root/build/default/bin/morvane-cli

sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(524289 16777216 268435456 1073741824)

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
places=(ext4 "$work/ext4" tmpfs "$work/tmpfs" xfs "$mounts/xfs" btrfs "$mounts/btrfs" exfat "$mounts/exfat"
        vfat "$mounts/vfat" sshfs "$mounts/sshfs")

# shellcheck source=bench/rounds.sh
. "$root/bench/rounds.sh"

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
        # fusefat writes some 20 MB/s: rounds of 1 GiB there would take most of an hour.
        [ "$place" != vfat ] || [ "$size" -le $((256 << 20)) ] || continue
        head -c "$size" /dev/urandom > plus.img
        commands=(-n morvane "$cli to-72plus plus.img t72.img"
                  -n "cp + dd" "$(shell_copy '')"
                  -n "minimal C program" "$work/durable_copy plus.img t72.img 24400 483152 plus.img.bin")
        if cp --reflink=always plus.img .probe 2>/dev/null; then
            commands+=(-n "cp --reflink + dd" "$(shell_copy --reflink=always)")
        fi
        # Where stamps may miss a change (FUSE: exFAT, FAT, sshfs), morvane-cli also reads the
        # base again from the file system and the result back: the floor that does those too.
        if [ "$place" = exfat ] || [ "$place" = vfat ] || [ "$place" = sshfs ]; then
            commands+=(-n "minimal C program, same reads"
                       "$work/durable_copy plus.img t72.img 24400 483152 plus.img.bin reads")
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
        # Interleaved: on fusefat, what one program's rounds leave in the image weighed on the
        # next program's when each had its rounds in one block.
        # shellcheck disable=SC2046
        python3 "$root/bench/interleaved.py" $(runs_for "$size") \
            --export-json "$work/results/$place-$size.json" "${commands[@]}"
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
# shellcheck disable=SC2046
python3 "$root/bench/interleaved.py" $(runs_for 1048576) --export-json "$work/results/sparse.json" \
    -n morvane "$cli to-72plus plus.img t72.img" \
    -n "cp --sparse=always + dd" "$(shell_copy --sparse=always)"
morvane_kib=$(stat -c %b plus.img.bin)
cd "$root"

python3 bench/report_filesystems.py "$work/results" "$morvane_kib" "${sizes[*]}" > bench/results-filesystems.md
echo "wrote bench/results-filesystems.md"

python3 bench/small_images.py "$cli" "$work/durable_copy" 300 \
    ext4="$work/ext4" tmpfs="$work/tmpfs" xfs="$mounts/xfs" > bench/results-small-images.md
echo "wrote bench/results-small-images.md"
