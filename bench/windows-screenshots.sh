#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Screenshots of the Windows window under Wine, alone and with each outcome box, into docs/:
# docs/windows-window.png, docs/windows-information.png, docs/windows-error.png.
# Wine draws the frames itself here (no window manager), in a prefix of the script's own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh test x11-apps netpbm
cmake --preset windows -DMORVANE_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset windows --parallel "$(nproc)" --target win32_window_shots >/dev/null
work=$(mktemp -d)
export MORVANE_WINEPREFIX=$work/prefix
desktop=$work/desktop
trap 'cmake/wine-session.sh stop "$desktop"; rm -rf "$work"' EXIT
cmake/wine-session.sh start "$desktop"
export MORVANE_DISPLAY_FILE=$desktop/display
export DISPLAY
DISPLAY=$(cat "$desktop/display")
cmake/wine-run.sh wineboot --init >/dev/null 2>&1
cmake/wine-run.sh reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

mkdir -p docs
for shot in window information error; do
    argument=$shot
    [ "$shot" = window ] && argument=
    cmake/wine-run.sh "$root/build/windows/bin/win32_window_shots.exe" $argument &
    sleep 4
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcrop -black 2>/dev/null | pnmtopng > "docs/windows-$shot.png"
    cmake/wine-run.sh --stop
    wait || true
done
echo "wrote docs/windows-window.png docs/windows-information.png docs/windows-error.png"
