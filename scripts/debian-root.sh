# SPDX-License-Identifier: GPL-3.0-or-later
# What the checks that run in a minimal Debian root share; sourced by check-deb-package.sh,
# check-debian13-suites.sh and check-wine10.sh, as root. The roots are made once by debootstrap
# and cached outside the checkout, with the packages apt fetched; what a run mounts or starts it
# takes away again.
# Anyone but root skips the check that sources this, with a message and exit code 77 (what
# test.sh, like automake's test drivers, reads as a skip), so that no job takes it for a pass.
if [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0" .sh): skipped, a chroot needs root"
    exit 77
fi
cache=${MORVANE_PACKAGE_CHECK_CACHE:-/var/cache/morvane-package-check}
. "$(dirname "${BASH_SOURCE[0]}")/apt-mirror.sh"
mirror=${MORVANE_DEBIAN_MIRROR:-$(apt_mirror)}
if [ -z "$mirror" ]; then
    echo "$(basename "$0" .sh): apt's sources name no Debian mirror; set MORVANE_DEBIAN_MIRROR" >&2
    exit 1
fi
mkdir -p "$cache/archives/partial"

mounted=()
pids=()
# Ends the programs this run started and unmounts what it mounted, the last first.
release_run() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    mounted=()
}
bind() { mkdir -p "$2" && mount --bind "$1" "$2" && mounted+=("$2"); }

# ROOT: ends every process still running inside that root (Wine's server and services outlive
# the programs that started them), and waits until they are gone, so that nothing writes into a
# folder that is about to be removed. Only one check uses a root at a time: make_root locks it.
end_processes_in() {
    local root=$1 found=() pid
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && found+=("${pid#/proc/}")
    done
    [ ${#found[@]} -gt 0 ] || return 0
    kill "${found[@]}" 2>/dev/null || true
    local alive
    for _ in $(seq 100); do
        alive=0
        for pid in "${found[@]}"; do [ -e "/proc/$pid" ] && alive=1; done
        [ "$alive" = 0 ] && return 0
        sleep 0.1
    done
    kill -9 "${found[@]}" 2>/dev/null || true
    sleep 1
}

# RELEASE FOLDER [--i386] [PACKAGE...]: a minimal root of that Debian release in FOLDER, with
# those packages (and the i386 architecture beside amd64), made unless it is there already.
make_root() {
    local release=$1 folder=$2 i386= lock
    shift 2
    if [ "${1:-}" = --i386 ]; then i386=1; shift; fi
    # Held until this run ends: a second check waits for the root instead of sharing it.
    exec {lock}>"$folder.lock"
    flock "$lock"
    [ -e "$folder/.complete" ] && return
    rm -rf "$folder.new"
    debootstrap --variant=minbase "$release" "$folder.new" "$mirror" >/dev/null
    if [ $# -gt 0 ]; then
        cp /etc/resolv.conf "$folder.new/etc/resolv.conf"
        mount -t proc proc "$folder.new/proc" && mounted+=("$folder.new/proc")
        bind "$cache/archives" "$folder.new/var/cache/apt/archives"
        [ -z "$i386" ] || chroot "$folder.new" dpkg --add-architecture i386
        chroot "$folder.new" apt-get update -qq
        chroot "$folder.new" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
            >/dev/null
        release_run
    fi
    touch "$folder.new/.complete"
    rm -rf "$folder"
    mv "$folder.new" "$folder"
}

# FOLDER SIZE: an Xvfb of this run, its log and number in FOLDER; sets `display` (":N").
start_xvfb() {
    exec 3>"$1/number"
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp >"$1/xvfb.log" 2>&1 &
    pids+=($!)
    exec 3>&-
    for _ in $(seq 200); do [ -s "$1/number" ] && break; sleep 0.05; done
    [ -s "$1/number" ] || { echo "Xvfb did not start: $(cat "$1/xvfb.log")" >&2; exit 1; }
    display=:$(tr -d '[:space:]' <"$1/number")
}
