#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the Windows test programs under Wine 10 (Debian 13's), beside the Wine 8 of ./test.sh's
# windows part: in a minimal Debian 13 root with 64- and 32-bit Wine, the 64-bit build's library,
# CLI, picker and window suites (the window also at 144 dpi and with only Windows 7's DPI calls)
# and the 32-bit build's library, CLI, picker and window suites, which nothing else here runs.
# The root is made once by debootstrap and cached outside the checkout with the packages apt
# fetched; a run writes nothing into it: it gets a /tmp of its own (the Wine prefixes) and an
# Xvfb whose socket is shared in. Needs root (chroot); skipped with a message otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. scripts/debian-root.sh
system=$cache/trixie-wine
# Wine 10 there aborts at start whenever TMPDIR is set (see cmake/wine-run.sh); every program
# run in the root inherits this environment.
unset TMPDIR

# Both Windows builds as they are now (each brought up to date, configured first where new).
for preset in windows windows32; do
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$(nproc)" >/dev/null
done

work=$(mktemp -d /var/tmp/morvane-wine10.XXXXXX)
cleanup() {
    if [ -x "$system/usr/bin/wineserver" ] && [ -d "$work/tmp" ]; then
        for prefix in "$work"/tmp/wine-*; do
            [ -d "$prefix" ] && chroot "$system" env WINEPREFIX="/tmp/${prefix##*/}" wineserver -k 2>/dev/null || true
        done
    fi
    [ -d "$system" ] && end_processes_in "$(readlink -f "$system")"
    release_run
    rm -rf "$work"
}
trap cleanup EXIT

make_root trixie "$system" --i386 wine wine64 wine32:i386

mkdir -m 1777 "$work/tmp"
bind "$work/tmp" "$system/tmp"
mount -t proc proc "$system/proc" && mounted+=("$system/proc")
bind /dev "$system/dev"
bind "$root/build" "$system$root/build"

start_xvfb "$work" 1280x1024x24
bind /tmp/.X11-unix "$system/tmp/.X11-unix"

# PREFIX [VARIABLE=VALUE...] -- PROGRAM [ARGUMENT...]: a Windows program in the root's Wine.
wine_in_root() {
    local prefix=$1 variables=()
    shift
    while [ "$1" != -- ]; do variables+=("$1"); shift; done
    shift
    timeout 600 chroot "$system" env WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=" \
        WINEPREFIX="/tmp/wine-$prefix" HOME=/tmp DISPLAY="$display" LANG=C.UTF-8 "${variables[@]}" wine "$@"
}

failed=()
# NAME PREFIX [VARIABLE=VALUE...] -- PROGRAM [ARGUMENT...]: a test program, its failure noted.
suite() {
    local name=$1
    shift
    if wine_in_root "$@" >"$work/$name.log" 2>&1 </dev/null; then
        echo "check-wine10: $name: $(grep -E '^\[  PASSED  \]' "$work/$name.log" | tail -1)"
    else
        echo "check-wine10: $name FAILED:" >&2
        grep -E 'Failure|FAILED|Expected|Which is|actual' "$work/$name.log" >&2 || tail -20 "$work/$name.log" >&2
        failed+=("$name")
    fi
}

echo "check-wine10: $(chroot "$system" wine --version 2>/dev/null)"
for bits in 64 32; do
    bin=$root/build/windows/bin
    [ "$bits" = 64 ] || bin=$root/build/windows32/bin
    [ -x "$bin/transfer_tests.exe" ] || { echo "check-wine10: $bin is not built" >&2; exit 1; }
    for program in transfer_tests cli_tests form_tests win32_window_tests; do
        # The window's tests are built only with the window (MORVANE_BUILD_GUI).
        [ -e "$bin/$program.exe" ] || continue
        suite "$program-$bits" "$bits" -- "$bin/$program.exe"
    done
done
if [ ! -e "$root/build/windows/bin/win32_window_tests.exe" ]; then
    [ ${#failed[@]} -eq 0 ] || { echo "check-wine10: failed under Wine 10: ${failed[*]}" >&2; exit 1; }
    echo "check-wine10: every suite passes under Wine 10 (no window built)"
    exit 0
fi
# The window at another DPI, which Wine 10 reads only when its server starts, and with only
# Windows 7's DPI calls.
# (The server saves the setting when it ends by itself, after its last program.)
wine_in_root dpi144 -- reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
chroot "$system" env WINEPREFIX=/tmp/wine-dpi144 wineserver -w
suite window-at-144dpi dpi144 MORVANE_TEST_DPI=144 -- "$root/build/windows/bin/win32_window_tests.exe" \
    --gtest_filter='*EveryControlAndEveryTextIsWholeAtEveryDpi*'
# The test skips itself where the DPI asked for did not take: here that is a failure.
if grep -q '^\[  SKIPPED \]' "$work/window-at-144dpi.log"; then
    echo "check-wine10: the window did not start at 144 dpi" >&2
    failed+=(window-at-144dpi)
fi
# The tests that measure the window, with Windows 7's calls, at 96 dpi and at 144.
for prefix in 64 dpi144; do
    suite "window-with-windows-7-dpi-calls-$prefix" "$prefix" MORVANE_TEST_DPI_CALLS=7 -- \
        "$root/build/windows/bin/win32_window_tests.exe" \
        '--gtest_filter=*Dpi*:*OutcomeBox*:*DialogFrame*:*ControlsFollowTheForm*:*CaptionsFit*'
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "check-wine10: failed under Wine 10: ${failed[*]}" >&2
    exit 1
fi
echo "check-wine10: every suite passes under Wine 10"
