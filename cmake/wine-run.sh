#!/usr/bin/env bash
# Runs a Windows program under Wine, quiet and headless, in a prefix of its own.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml="
export WINEPREFIX="${MORVANE_WINEPREFIX:-${TMPDIR:-/tmp}/morvane-wine-$(id -u)}"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
exec "$wine" "$@"
