#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# morvane-cli.exe under Wine, its output written over in place (mode 0600) on a drive too small
# for the new contents: the run fails with the write error, and the old output, a sparse file,
# is as it was, with nothing left beside it; and on a drive where the result fits, a long
# sparse old output is replaced, its copy taking no more room than its data. Needs root (it mounts a small tmpfs), else it is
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
# 32 MiB: room for the 20 MiB 7.2+ image, the old output's data and their copy kept aside, not
# for the 20 MiB result besides.
mount -t tmpfs -o size=32m,mode=0755 morvane-small "$drive"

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

# Wine's volumes report no sparse files: a long old output of few data, kept aside and written
# over, takes no more room than its data, and the result that fits is saved. 200 MiB long, 2 MiB
# of data, on a 64 MiB drive that holds the 20 MiB 7.2+ image, the new file and the result.
umount "$drive"
mount -t tmpfs -o size=64m,mode=0755 morvane-small "$drive"
head -c 20971520 /dev/urandom >"$drive/plus.img"
truncate -s 200M "$drive/plus.img.bin"
head -c 2097152 /dev/urandom | dd of="$drive/plus.img.bin" bs=1M seek=100 conv=notrunc status=none
chmod 600 "$drive/plus.img.bin"
cp "$drive/plus.img" "$work/expected.bin"
dd if="$work/t72.img" of="$work/expected.bin" bs=$((0x46AD)) count=1 iflag=skip_bytes oflag=seek_bytes \
    skip=$((0x5F50)) seek=$((0x75F50)) conv=notrunc status=none
set +e
message=$("$wine_run" "$cli" to-72plus "$(windows "$drive/plus.img")" "$(windows "$work/t72.img")" 2>&1)
status=$?
set -e
[ "$status" -eq 0 ] || fail "a long sparse old output: exit code $status ($message), not 0"
cmp -s "$drive/plus.img.bin" "$work/expected.bin" || fail "a long sparse old output: the result is not whole"
[ "$(stat -c %a "$drive/plus.img.bin")" = 600 ] || fail "a long sparse old output: the mode changed"
left=$(find "$drive" -mindepth 1 -not -name plus.img -not -name plus.img.bin)
[ -z "$left" ] || fail "a long sparse old output: left behind: $left"
[ "$failures" -eq 0 ] && echo "ok: a long sparse old output replaced where the result fits"
[ "$failures" -eq 0 ]
