#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program as a GNOME user's Qt program runs: Qt's gtk3 platform theme, so that
# QFileDialog opens GTK's chooser, on an Xvfb display of its own. GTK writes its list of recent
# files and its caches under the home, so the home is a fresh folder, removed with the display.
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/morvane-gtk-test.XXXXXX")
xvfb=
cleanup() {
    [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
    rm -rf "$home"
}
trap cleanup EXIT

# -displayfd: Xvfb picks a free display itself and says which once it accepts clients.
exec 3>"$home/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$home/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 600); do [ -s "$home/display" ] && break; sleep 0.05; done
[ -s "$home/display" ] || { echo "Xvfb did not start: $(cat "$home/xvfb.log")" >&2; exit 1; }

mkdir -m 0700 "$home/run"
export DISPLAY=:$(tr -d '[:space:]' <"$home/display")
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
export XDG_RUNTIME_DIR=$home/run XDG_CURRENT_DESKTOP=GNOME
export QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gtk3
# No settings daemon, accessibility bus or virtual file systems: GTK's own defaults.
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 GIO_USE_VFS=local
"$@"
