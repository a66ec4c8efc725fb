#!/usr/bin/env bash
# Builds everything and runs every test suite: the native build (library, CLI, window) and the
# Windows cross build of the library and the CLI under Wine. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/install-deps.sh

cmake --preset default
cmake --build --preset default --parallel "$jobs"
ctest --preset default --parallel "$jobs"

cmake --preset windows
cmake --build --preset windows --parallel "$jobs"
# The first start of Wine builds its prefix; do it once, before tests start in parallel.
cmake/wine-run.sh wineboot --init >/dev/null 2>&1
ctest --preset windows --parallel "$jobs"
