#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What reading the result back from the disk costs: morvane-cli against itself built from
# BASE (a commit before the read-back), to-72plus of a 1 MiB and a 256 MiB image, rounds
# interleaved in ABBA order, the median of the per-round ratios; on the disk under /var/tmp
# and, as root, on XFS and btrfs loop images. Usage: bench/read_back.sh BASE [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: bench/read_back.sh BASE [ROUNDS]}
rounds=${2:-21}
root=$PWD

cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target morvane-cli >/dev/null
work=$(mktemp -d /var/tmp/morvane-read-back.XXXXXX)
mounts=()
cleanup() {
    for point in "${mounts[@]}"; do umount "$point"; done
    git -C "$root" worktree remove --force "$work/base-tree" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
git worktree add --detach "$work/base-tree" "$base" >/dev/null 2>&1
cmake -S "$work/base-tree" -B "$work/base-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_BUILD_GUI=OFF \
    -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/base-build" --parallel "$(nproc)" --target morvane-cli >/dev/null
with=$root/build/default/bin/morvane-cli
without=$work/base-build/bin/morvane-cli

# FOLDER SIZE: the median ratio of a run with the read-back to one without.
measure() {
    local folder=$1 size=$2 i order ratios=()
    head -c "$size" /dev/urandom >"$folder/fw.img"
    head -c 65536 /dev/urandom >"$folder/fw72.img"
    sync
    run() { # PROGRAM: wall time in ns
        local start end
        start=$(date +%s%N)
        "$1" to-72plus "$folder/fw.img" "$folder/fw72.img" >/dev/null
        end=$(date +%s%N)
        echo $((end - start))
    }
    for ((i = 0; i < rounds; i++)); do
        local a1 b1 b2 a2
        a1=$(run "$with")
        b1=$(run "$without")
        b2=$(run "$without")
        a2=$(run "$with")
        ratios+=("$(awk -v a=$((a1 + a2)) -v b=$((b1 + b2)) 'BEGIN { printf "%.4f", a / b }')")
    done
    printf '%s\n' "${ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { printf "%.2f", r[int((NR + 1) / 2)] }'
}

places=("$(df --output=fstype /var/tmp | tail -1):$work")
if [ "$(id -u)" = 0 ]; then
    for fs in xfs btrfs; do
        truncate -s 2G "$work/$fs.img"
        "mkfs.$fs" -q -f "$work/$fs.img" >/dev/null
        mkdir "$work/$fs"
        mount -o loop "$work/$fs.img" "$work/$fs"
        mounts+=("$work/$fs")
        places+=("$fs:$work/$fs")
    done
fi
echo "| file system | 1 MiB | 256 MiB |"
echo "|---|---|---|"
for place in "${places[@]}"; do
    echo "| ${place%%:*} | $(measure "${place#*:}" $((1 << 20)))× | $(measure "${place#*:}" $((256 << 20)))× |"
done
