#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# morvane-cli.exe under Wine, its output written over in place (mode 0600) on a drive too small
# for the new contents: the run fails with the write error, and the old output, a sparse file,
# is as it was, with nothing left beside it. Needs root (it mounts a small tmpfs), else it is
# skipped. Usage: wine_disk_full_test.sh WINE-RUN MORVANE-CLI.EXE
set -euo pipefail
wine_run=$1
cli=$2
if [ "$(id -u)" -ne 0 ]; then
    # In the form the closing summary of ./test.sh reads: the reason on the line after.
    echo "wine_disk_full_test.sh: Skipped"
    echo "mounting the small drive needs root"
    exit 77
fi
work=$(mktemp -d)
drive=$work/drive
mkdir "$drive"
cleanup() {
    umount "$drive" 2>/dev/null || umount -l "$drive" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mount -t tmpfs -o size=48m,mode=0755 morvane-small "$drive"

head -c 20971520 /dev/urandom >"$drive/plus.img"
head -c 65536 /dev/urandom >"$work/t72.img"
# 40 MiB long, 2 MiB of it data, the rest holes.
truncate -s 40M "$drive/plus.img.bin"
head -c 2097152 /dev/urandom | dd of="$drive/plus.img.bin" bs=1M seek=10 conv=notrunc status=none
chmod 600 "$drive/plus.img.bin"
cp --sparse=always "$drive/plus.img.bin" "$work/old.bin"
blocks=$(stat -c %b "$drive/plus.img.bin")

windows() { echo "Z:${1//\//\\}"; }
set +e
message=$("$wine_run" "$cli" to-72plus "$(windows "$drive/plus.img")" "$(windows "$work/t72.img")" 2>&1)
status=$?
set -e

failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
[ "$status" -eq 1 ] || fail "exit code $status, not 1"
[ "$(tr -d '\r' <<<"$message")" = "Ошибка записи потока" ] || fail "said: $message"
cmp -s "$drive/plus.img.bin" "$work/old.bin" || fail "the old output changed"
[ "$(stat -c %a "$drive/plus.img.bin")" = 600 ] || fail "the old output's mode changed"
[ "$(stat -c %b "$drive/plus.img.bin")" = "$blocks" ] || fail "the old output's holes are filled"
left=$(find "$drive" -mindepth 1 -not -name plus.img -not -name plus.img.bin)
[ -z "$left" ] || fail "left behind: $left"
[ "$failures" -eq 0 ] && echo "ok: the old output kept on a full drive"
[ "$failures" -eq 0 ]
