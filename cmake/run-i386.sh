#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a 32-bit x86 Linux program of the build: as it is where this kernel runs 32-bit programs,
# else under qemu-user, which the tests then name (MORVANE_TEST_EMULATOR) for the programs they
# start in turn.
set -euo pipefail
if /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
    exec "$@"
fi
export MORVANE_TEST_EMULATOR=qemu-i386
exec qemu-i386 "$@"
