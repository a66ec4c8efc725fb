#!/usr/bin/env bash
# Builds everything and runs every test suite; exits non-zero on any failure:
#   native      the library, the CLI and the window
#   sanitize    the same suites with AddressSanitizer and UndefinedBehaviorSanitizer
#   windows     the library, the CLI and the native window cross-built with mingw-w64, run
#               under Wine (the window on Xvfb), and the portable zip
#   fuzz        the libFuzzer targets: their corpora replayed, then a bounded run each
#   package     the .deb installed into a minimal Debian 12, its window and CLI tried there
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/install-deps.sh

build_and_test() {
    local preset=$1
    echo "=== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset" --parallel "$jobs"
    ctest --preset "$preset" --parallel "$jobs"
}

for preset in default sanitize windows fuzz; do
    build_and_test "$preset"
done

if [ "${MORVANE_BUILD_GUI:-ON}" = "ON" ]; then
    echo "=== package"
    scripts/check-deb-package.sh
fi
