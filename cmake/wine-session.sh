#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Wine session that the Windows tests share: an X display (Xvfb) for their windows and one
# running Wine server with the prefix's services and desktop.
#   start FOLDER   starts both and writes the display's name to FOLDER/display
#   stop FOLDER    ends the prefix's Wine programs, then Xvfb
# CTest runs the two around every test that runs under Wine (FIXTURES_SETUP and _CLEANUP).
#
# The session is started here, detached from the caller's output, because a Wine program that
# finds no server starts it, and the services and desktop with it, as its own descendants: they
# keep that program's output open, so CTest would wait for that one test until the whole
# session ended, and time it out.
set -euo pipefail
action=$1
folder=$2
here=$(dirname "$0")
mkdir -p "$folder"

stop_wine() { "$here/wine-run.sh" --stop </dev/null >/dev/null 2>&1 || true; }

case "$action" in
start)
    # What an earlier run that was not stopped left (no test of this run has started yet).
    "$0" stop "$folder"
    # -displayfd: Xvfb picks a free display itself and says which once it accepts clients.
    exec 3>"$folder/number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$folder/xvfb.log" 2>&1 &
    echo $! >"$folder/pid"
    exec 3>&-
    for _ in $(seq 200); do
        [ -s "$folder/number" ] && break
        sleep 0.05
    done
    [ -s "$folder/number" ] || { echo "Xvfb did not start: $(cat "$folder/xvfb.log")" >&2; exit 1; }
    echo ":$(tr -d '[:space:]' <"$folder/number")" >"$folder/display"
    export DISPLAY
    DISPLAY=$(cat "$folder/display")
    # A server that stays between tests; a console program that waits on a pipe no one
    # writes, so that the desktop, which ends with its last program, lasts the whole session;
    # then the prefix brought up (made, on the first run) with its services and its desktop.
    log=$folder/wine.log
    "$here/wine-run.sh" --server </dev/null >"$log" 2>&1 || { echo "Wine did not start: $(cat "$log")" >&2; exit 1; }
    rm -f "$folder/keeper"
    mkfifo "$folder/keeper"
    setsid "$here/wine-run.sh" cmd.exe <>"$folder/keeper" >>"$log" 2>&1 &
    "$here/wine-run.sh" wineboot --init </dev/null >>"$log" 2>&1 || { echo "Wine did not start: $(cat "$log")" >&2; exit 1; }
    ;;
stop)
    stop_wine
    if [ -s "$folder/pid" ]; then
        kill "$(cat "$folder/pid")" 2>/dev/null || true
    fi
    rm -f "$folder/pid" "$folder/number" "$folder/display" "$folder/keeper"
    ;;
*)
    echo "usage: $0 start|stop FOLDER" >&2
    exit 2
    ;;
esac
