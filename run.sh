#!/usr/bin/env bash
# Builds the program and starts its window.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target morvane morvane-cli
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Программа собрана, но окно открыть негде: нет графического сеанса (DISPLAY не задан)." >&2
    echo "Запустите ./run.sh на рабочем столе или используйте build/default/bin/morvane-cli --help." >&2
    exit 1
fi
exec build/default/bin/morvane
