#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the default suites and runs them in a minimal Debian 13 root, as `./test.sh default`
# runs them on this machine: the checkout's files are copied into a folder of this run's,
# shared into the root, where scripts/install-deps.sh installs the default set (kept in the
# root, which is made once by debootstrap and cached outside the checkout with the packages apt
# fetched), and the default preset is configured, built and tested there. What the run
# mounted or started inside the root is taken away again. Needs root (chroot); skipped with a
# message otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. scripts/debian-root.sh
system=$cache/trixie-suites

work=$(mktemp -d /var/tmp/morvane-debian13.XXXXXX)
cleanup() {
    # The file-system images the suites mount inside the root, should a run not have ended.
    if [ -d "$system/work/src/build/default/filesystems" ]; then
        chroot "$system" bash /work/src/tests/filesystems/filesystems.sh stop /work/src/build/default/filesystems \
            >/dev/null 2>&1 || true
    fi
    [ -d "$system" ] && end_processes_in "$(readlink -f "$system")"
    release_run
    # Nothing is removed from under a mount that would not go.
    if awk -v under="$work/" 'index($2, under) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        echo "check-debian13-suites: something is still mounted under $work; left as it is" >&2
        return
    fi
    rm -rf "$work"
}
trap cleanup EXIT

make_root trixie "$system"

# The checkout as it is, without what builds left in it.
mkdir -p "$work/src"
git ls-files -z | tar -c --null -T - | tar -x -C "$work/src"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc" && mounted+=("$system/proc")
bind /dev "$system/dev"
bind "$cache/archives" "$system/var/cache/apt/archives"
bind "$work" "$system/work"

gui=${MORVANE_BUILD_GUI:-ON}
inside() { chroot "$system" env HOME=/work LANG=C.UTF-8 TMPDIR=/tmp MORVANE_BUILD_GUI="$gui" "$@"; }
inside bash /work/src/scripts/install-deps.sh default >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
echo "check-debian13-suites: $(inside cmake --version | head -1), $(inside g++ --version | head -1)"
jobs=$(nproc)
# A test that fails is run once more, and the run names it: a slow moment of a shared machine
# does not fail the part, and the test that needed it is still seen.
if ! inside bash -c "cd /work/src && cmake --preset default -DMORVANE_BUILD_GUI=$gui >/dev/null &&
                     cmake --build --preset default --parallel $jobs >/dev/null &&
                     ctest --preset default --parallel $jobs --repeat until-pass:2" >"$work/ctest.log" 2>&1; then
    grep -E -A3 'error:|tests passed|\(Failed\)|\(Timeout\)|\(Exception\)' "$work/ctest.log" >&2 || tail -40 "$work/ctest.log" >&2
    # Kept for a look, as the package check keeps its last screen.
    cp "$work/src/build/default/Testing/Temporary/LastTest.log" "$cache/last-debian13-tests.log" 2>/dev/null &&
        echo "check-debian13-suites: each test's output is in $cache/last-debian13-tests.log" >&2
    echo "check-debian13-suites: the default suites fail in Debian 13" >&2
    exit 1
fi
echo "check-debian13-suites: $(grep -E 'tests passed' "$work/ctest.log")"
# The release build too, at -O3, where Debian 13's compiler warns of other things than at -O2.
if ! inside bash -c "cd /work/src && cmake --preset release -DMORVANE_BUILD_GUI=$gui >/dev/null &&
                     cmake --build --preset release --parallel $jobs >/dev/null" >"$work/release.log" 2>&1; then
    grep -E -A3 'error:' "$work/release.log" >&2 || tail -40 "$work/release.log" >&2
    echo "check-debian13-suites: the release build fails in Debian 13" >&2
    exit 1
fi
again=$({ grep -E '\*\*\*(Failed|Timeout|Exception)' "$work/ctest.log" || true; } | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).*$/\1/' | sort -u)
[ -z "$again" ] || echo "check-debian13-suites: passed only when run again: $(echo $again)"
echo "check-debian13-suites: the default suites pass in a minimal Debian 13, and the release build builds"
