#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves that the .deb meets Debian's standards and brings everything the programs need at run
# time on a stock Debian 12 and Debian 13: builds it, checks it with lintian (any tag fails,
# pedantic ones included) and its metainfo with appstreamcli, installs it with apt into a minimal root of
# each release (made once by debootstrap and cached outside the checkout, with the packages apt
# fetches), converts there with morvane-cli, starts morvane on Xvfb and checks from a screenshot
# that the window shows with its captions whole, and starts it again on a headless Weston
# (Wayland, no X). A package depends on the library versions of the release it is built on, so
# it is installed only into that release and later ones; every root still has each package name
# the project's scripts give checked. Needs root (chroot); skipped with a message otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

. scripts/debian-root.sh
# This machine's Debian release; a testing or unstable one, which has no number, is newer than
# every root here.
built_on=$(. /etc/os-release && echo "${VERSION_ID:-99}")
built_on=${built_on%%.*}
built_on_name=$(. /etc/os-release && echo "$PRETTY_NAME")

# The package is the release build's, hardened as Debian's own (which also proves that a
# Release build compiles without a warning), and holds the window whatever the last configure
# of that build chose.
cmake --preset release -DMORVANE_BUILD_GUI=ON >/dev/null
cmake --build --preset release --parallel "$(nproc)" >/dev/null
# Built under a user's umask (Debian gives users 0002) and under root's: the same package.
listing() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }
(umask 0002 && cd build/release && cpack -G DEB >/dev/null)
package=$(ls build/release/morvane_*_amd64.deb)
under_user_umask=$(listing "$package")
(umask 0022 && cd build/release && cpack -G DEB >/dev/null)
if [ "$(listing "$package")" != "$under_user_umask" ]; then
    echo "$package differs when built under umask 0002:" >&2
    diff <(echo "$under_user_umask") <(listing "$package") >&2 || true
    exit 1
fi
# No program looks for libraries anywhere of its own, in the build tree or installed: an empty
# entry would mean the folder the user starts it in.
unpacked_programs=$(mktemp -d)
dpkg-deb -x "$package" "$unpacked_programs"
for program in build/release/bin/morvane build/release/bin/morvane-cli "$unpacked_programs"/usr/bin/*; do
    if LC_ALL=C readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)' >&2; then
        echo "$program has a run path" >&2
        rm -rf "$unpacked_programs"
        exit 1
    fi
done
rm -rf "$unpacked_programs"

# Every tag, down to the pedantic ones: hardening, sections, the desktop entry's keywords. Its
# scratch files go into a folder of this check's, which goes after it.
lintian_scratch=$(mktemp -d)
status=0
findings=$(TMPDIR=$lintian_scratch lintian --pedantic --fail-on error,warning,info,pedantic "$package" 2>&1) || status=$?
rm -rf "$lintian_scratch"
if [ "$status" -ne 0 ]; then
    echo "lintian finds fault with $package:" >&2
    echo "$findings" >&2
    exit 1
fi
if ! findings=$(appstreamcli validate --no-net gui/qt/morvane.metainfo.xml 2>&1); then
    echo "$findings" >&2
    exit 1
fi
# A number's groups (18 093) stay on one line, and one space apart, however man justifies the
# page: only "18\ 093" in the source does that.
for page in packaging/debian/*.1; do
    numbers=$(grep -oE '[0-9]+(\\ |\\~| )[0-9]{3}' "$page" | sed -E 's/(\\ |\\~| )/ /' || true)
    while read -r high low; do
        [ -n "$high" ] || continue
        for width in 50 60 70 80 100 120; do
            rendered=$(MANWIDTH=$width man -l "$page" 2>/dev/null)
            if [[ $rendered != *"$high $low"* ]]; then
                echo "$page splits or stretches $high $low at $width columns" >&2
                exit 1
            fi
        done
    done <<<"$numbers"
done
echo "check-deb-package: $(basename "$package") is the same under any umask, has no run path, passes lintian, its metainfo appstreamcli"

work=$(mktemp -d /var/tmp/morvane-package-check.XXXXXX)
cleanup() {
    release_run
    rm -rf "$work"
}
trap cleanup EXIT

# Every size desktops look for, each its drawing rendered at that size, and the large drawing.
dpkg-deb -x "$package" "$work/unpacked"
icons=$work/unpacked/usr/share/icons/hicolor
sizes=() expected=(./scalable/apps/morvane.svg)
for size in $(awk '/^[0-9]/ { print $1 }' gui/icon/drawings.txt); do
    sizes+=("$size=$icons/${size}x$size/apps/morvane.png")
    expected+=("./${size}x$size/apps/morvane.png")
done
python3 -B gui/icon/check_icons.py gui/icon "${sizes[@]}"
cmp gui/icon/morvane.svg "$icons/scalable/apps/morvane.svg"
shipped=$(cd "$icons" && find . -type f | sort)
if [ "$shipped" != "$(printf '%s\n' "${expected[@]}" | sort)" ]; then
    echo "the package's icons are: $shipped" >&2
    exit 1
fi
echo "check-deb-package: every icon size is the drawing rendered at that size"

check_in() {
    local release=$1 number=$2
    local base=$cache/$release system=$work/root-$release desktop=$work/desktop-$release window
    make_root "$release" "$base"

    cp -a "$base" "$system"
    cp /etc/resolv.conf "$system/etc/resolv.conf"
    mount -t proc proc "$system/proc" && mounted+=("$system/proc")
    bind /dev "$system/dev"
    bind "$cache/archives" "$system/var/cache/apt/archives"
    cp "$package" "$system/tmp/morvane.deb"

    # As apt installs it for a user: the package's own dependencies, and nothing it only recommends.
    chroot "$system" apt-get update -qq
    # Every package the project's own scripts name is one this release has.
    cp scripts/install-deps.sh "$system/tmp/install-deps.sh"
    local name missing=()
    for name in $(chroot "$system" bash /tmp/install-deps.sh --list run test build package bench); do
        chroot "$system" apt-cache show --no-all-versions "$name" >/dev/null 2>&1 || missing+=("$name")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Debian $number has no package of these names, which scripts/install-deps.sh gives: ${missing[*]}" >&2
        exit 1
    fi
    echo "check-deb-package: every package scripts/install-deps.sh names is in Debian $number"
    if [ "$number" -lt "$built_on" ]; then
        # Also for ./test.sh's closing summary of what could not run here.
        echo "package: not installed in Debian $number, as it was built on $built_on_name and needs its libraries" |
            tee -a "${MORVANE_SUMMARY:-/dev/null}"
        return
    fi
    chroot "$system" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        /tmp/morvane.deb >/dev/null

    # morvane-cli converts.
    chroot "$system" sh -c 'head -c 524289 /dev/urandom > /tmp/fw.img && head -c 65536 /dev/urandom > /tmp/t72.img'
    chroot "$system" morvane-cli to-72 /tmp/fw.img /tmp/t72.img >/dev/null
    [ "$(stat -c %s "$system/tmp/fw.img.bin")" -eq 65536 ] || { echo "morvane-cli made no 64 KiB result" >&2; exit 1; }

    # The window, on a display of its own shared into the root.
    mkdir -p "$desktop"
    start_xvfb "$desktop" 640x480x24
    bind /tmp/.X11-unix "$system/tmp/.X11-unix"
    chroot "$system" env DISPLAY="$display" HOME=/tmp LANG=C.UTF-8 morvane >"$work/window.log" 2>&1 &
    window=$!
    pids+=("$window")
    # However slowly it starts: the screen is looked at until the window is whole on it.
    local shown=
    for _ in $(seq 60); do
        sleep 1
        if ! kill -0 "$window" 2>/dev/null; then
            echo "morvane did not start in the installed Debian $number:" >&2
            cat "$work/window.log" >&2
            exit 1
        fi
        DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 >"$work/screen.ppm"
        if shown=$(python3 scripts/check-window-screenshot.py "$work/screen.ppm" 2>&1); then
            break
        fi
        cp "$work/screen.ppm" "$cache/last-screen-$release.ppm"  # for a look when the check fails
    done
    echo "$shown"
    [[ "$shown" == *"captions whole"* ]] || exit 1
    kill "$window"

    # On a Wayland desktop without X: a headless Weston outside, its socket shared into the root.
    runtime=$work/runtime-$release
    mkdir -m 0700 "$runtime"
    XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket=wayland-morvane --idle-time=0 \
        >"$work/weston.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do [ -S "$runtime/wayland-morvane" ] && break; sleep 0.05; done
    [ -S "$runtime/wayland-morvane" ] || { echo "Weston did not start: $(cat "$work/weston.log")" >&2; exit 1; }
    bind "$runtime" "$system/run/morvane-wayland"
    chroot "$system" env -u DISPLAY XDG_RUNTIME_DIR=/run/morvane-wayland WAYLAND_DISPLAY=wayland-morvane \
        QT_QPA_PLATFORM=wayland HOME=/tmp LANG=C.UTF-8 morvane >"$work/wayland.log" 2>&1 &
    window=$!
    pids+=("$window")
    sleep 4
    if ! kill -0 "$window" 2>/dev/null; then
        echo "morvane did not start on Wayland in the installed Debian $number:" >&2
        cat "$work/wayland.log" >&2
        exit 1
    fi
    kill "$window"
    echo "check-deb-package: $(basename "$package") installs, converts and starts on X and on Wayland in a minimal Debian $number"
}

check_in bookworm 12
check_in trixie 13
