#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the program and starts its window. Installs only what building and running need
# (scripts/install-deps.sh run); the tests are not built here.
set -euo pipefail
cd "$(dirname "$0")"
gui=${MORVANE_BUILD_GUI:-ON}

scripts/install-deps.sh run
cmake --preset default -DBUILD_TESTING=OFF -DMORVANE_BUILD_GUI="$gui" >/dev/null
if [ "$gui" != "ON" ]; then
    cmake --build --preset default --parallel "$(nproc)" --target morvane-cli
    echo "Окно не собрано (MORVANE_BUILD_GUI=$gui): build/default/bin/morvane-cli --help"
    exit 0
fi
cmake --build --preset default --parallel "$(nproc)" --target morvane morvane-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Программа собрана, но окно открыть негде: нет графического сеанса (DISPLAY не задан)." >&2
    echo "Запустите ./run.sh на рабочем столе или используйте build/default/bin/morvane-cli --help." >&2
    exit 1
fi
exec build/default/bin/morvane
