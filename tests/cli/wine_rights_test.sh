#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# morvane-cli.exe under Wine replaces a file of each mode without giving anyone more than the
# old mode did: Wine turns a Windows access list into Unix mode bits, so a list carried over
# there could widen them. Usage: wine_rights_test.sh WINE-RUN MORVANE-CLI.EXE
set -euo pipefail
wine_run=$1
cli=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 524289 /dev/urandom >"$work/plus.img"
head -c 65536 /dev/urandom >"$work/t72.img"
windows() { echo "Z:${1//\//\\}"; }
convert() { "$wine_run" "$cli" to-72 "$(windows "$work/plus.img")" "$(windows "$work/t72.img")" >/dev/null; }

# The result of the same conversion with no old file in its way.
convert
mv "$work/plus.img.bin" "$work/expected.bin"

failures=0
# old mode, and the mode the replaced file has: the same, or fewer rights where Wine's list
# cannot tell them (group bits), never more.
while read -r old kept; do
    rm -f "$work/plus.img.bin"
    echo "old output" >"$work/plus.img.bin"
    chmod "$old" "$work/plus.img.bin"
    if ! convert; then
        echo "FAIL $old: the conversion failed"; failures=$((failures + 1)); continue
    fi
    now=$(stat -c %a "$work/plus.img.bin")
    if [ "$now" != "$kept" ]; then
        echo "FAIL $old: the replaced file has mode $now, not $kept"; failures=$((failures + 1))
    elif ! cmp -s "$work/plus.img.bin" "$work/expected.bin"; then
        echo "FAIL $old: the replaced file does not hold the result"; failures=$((failures + 1))
    else
        echo "ok   $old -> $now"
    fi
done <<'TABLE'
600 600
640 640
644 644
660 660
664 644
666 644
TABLE
[ "$failures" -eq 0 ]
