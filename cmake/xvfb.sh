#!/usr/bin/env bash
# An X display for the Windows window's tests under Wine: `start FOLDER` starts Xvfb on a free
# display and writes its name to FOLDER/display; `stop FOLDER` ends the Wine programs of the
# test prefix (their windows with them) and then Xvfb. CTest runs the two around the tests.
set -euo pipefail
action=$1
folder=$2
here=$(dirname "$0")
mkdir -p "$folder"

stop_wine() { "$here/wine-run.sh" --stop >/dev/null 2>&1 || true; }

case "$action" in
start)
    "$0" stop "$folder"
    stop_wine
    # -displayfd: Xvfb picks a free display itself and says which once it accepts clients.
    exec 3>"$folder/number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$folder/xvfb.log" 2>&1 &
    echo $! >"$folder/pid"
    exec 3>&-
    for _ in $(seq 200); do
        [ -s "$folder/number" ] && break
        sleep 0.05
    done
    [ -s "$folder/number" ] || { echo "Xvfb did not start: $(cat "$folder/xvfb.log")" >&2; exit 1; }
    echo ":$(tr -d '[:space:]' <"$folder/number")" >"$folder/display"
    ;;
stop)
    stop_wine
    if [ -s "$folder/pid" ]; then
        kill "$(cat "$folder/pid")" 2>/dev/null || true
    fi
    rm -f "$folder/pid" "$folder/number" "$folder/display"
    ;;
*)
    echo "usage: $0 start|stop FOLDER" >&2
    exit 2
    ;;
esac
