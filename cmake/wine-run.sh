#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program under Wine, quiet, in a prefix of its own. Its windows go to DISPLAY,
# or else to the test display that cmake/wine-session.sh started (MORVANE_DISPLAY_FILE names it).
# `--server` starts the prefix's server to stay running in the background; `--stop` ends it,
# every program of the prefix, and removes the folder the server kept under /tmp.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPREFIX="${MORVANE_WINEPREFIX:-${TMPDIR:-/tmp}/morvane-wine-$(id -u)}"
# Debian 13's Wine 10 aborts at start ("free(): invalid pointer") whenever TMPDIR is set, as
# pam_tmpdir sets it; Windows programs take their temporary folder from the prefix anyway.
unset TMPDIR
# Wine's server makes the files of every program of the prefix, and gives a new one the group
# bits that its umask leaves where the Windows access list names no group. Windows has no umask:
# the tests see what a Windows program's list gives, not Debian 13's umask 0002 for users.
umask 022
# Wine names Unix files in the locale's character set: where the locale asked for is missing
# (a LANG of a locale never generated) or not UTF-8, Cyrillic names cannot be made at all, so
# the programs get C.UTF-8, which every Debian has. The texts the tests compare are Windows'.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
    export LC_ALL=C.UTF-8
fi
if [ -z "${DISPLAY:-}" ] && [ -n "${MORVANE_DISPLAY_FILE:-}" ] && [ -s "$MORVANE_DISPLAY_FILE" ]; then
    export DISPLAY
    DISPLAY=$(cat "$MORVANE_DISPLAY_FILE")
fi
server=/usr/lib/wine/wineserver64
[ -x "$server" ] || server=$(command -v wineserver64 || command -v wineserver)
# Wine makes a missing prefix only inside a folder its user owns, which /tmp is not for anyone
# but root: the prefix is made here, private, and one that another user made is not used.
mkdir -p -m 0700 "$WINEPREFIX"
[ -O "$WINEPREFIX" ] || { echo "$WINEPREFIX belongs to another user" >&2; exit 1; }
case "${1:-}" in
--server) exec "$server" --persistent ;;
--stop)
    status=0
    "$server" -k || status=$?
    # The server's own folder under /tmp (named for the prefix's device and inode), which it
    # leaves behind when it ends; only this user's.
    key=$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))
    for dir in /tmp/wine-*/"$key" "/tmp/.wine-$(id -u)/$key"; do
        [ -d "$dir" ] && [ -O "$dir" ] || continue
        rm -rf "$dir"
        rmdir "$(dirname "$dir")" 2>/dev/null || true
    done
    exit "$status"
    ;;
esac
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
# Now and then, on a busy machine, Wine ends a program before it runs at all: a failure, not a
# word of output, in 10 ms. Such a start is tried once more; a program that said anything, or
# succeeded, is never run twice. Its output is passed on once it ends.
out=$(mktemp /tmp/morvane-wine-out.XXXXXX)
err=$(mktemp /tmp/morvane-wine-err.XXXXXX)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
    status=0
    "$wine" "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ] || [ "$attempt" -eq 2 ]; then
        cat "$out"
        cat "$err" >&2
        exit "$status"
    fi
done
