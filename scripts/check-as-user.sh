#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs ./test.sh PART... (default, windows and windows32 when none is given) as a contributor
# has it: a throwaway ordinary user with a private group of its own, as Debian's useradd makes
# one, under LANG=ru_RU.UTF-8 and umask 0002, on a copy of the checkout's files. The user, its
# files in the temporary folders and the copy go again, also when the run fails. Needs root (to
# make the user); skipped with a message and exit code 77 otherwise. The inner run's summary is added to
# $MORVANE_SUMMARY, each line marked as the user's.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "check-as-user: skipped, making a user needs root"
    exit 77
fi
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(default windows windows32)

# A user of this script's, known by its comment: one that a killed run left is taken away first.
name=morvane-check
marker="Morvane test run"
work=
remove_user() {
    local uid
    uid=$(id -u "$name" 2>/dev/null) || return 0
    [ "$(getent passwd "$name" | cut -d: -f5)" = "$marker" ] ||
        { echo "check-as-user: a user $name exists that this script did not make" >&2; exit 1; }
    # Its Xvfb and Wine server, should the run have left them.
    pkill -KILL -U "$uid" 2>/dev/null || true
    for _ in $(seq 50); do pgrep -U "$uid" >/dev/null || break; sleep 0.1; done
    local left
    left=$(find /tmp /var/tmp /dev/shm -xdev -mindepth 1 -maxdepth 1 -user "$uid" 2>/dev/null || true)
    if [ -n "$left" ]; then
        echo "check-as-user: the run left in the temporary folders: $(echo $left)"
        # shellcheck disable=SC2086
        rm -rf $left
    fi
    userdel "$name"
    ! getent group "$name" >/dev/null || groupdel "$name"
}
cleanup() {
    remove_user
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
remove_user

# The X servers' socket folder as the system makes it at boot, or the user's Xvfb would make it
# its own.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
work=$(mktemp -d /var/tmp/morvane-as-user.XXXXXX)
chmod 0755 "$work"
useradd --no-create-home --home-dir "$work/home" --shell /bin/bash --user-group --comment "$marker" "$name"
mkdir "$work/home" "$work/src" "$work/runtime"
git ls-files -z | tar -c --null -T - | tar -x -C "$work/src"
# The Russian locale of the run's own, so that the machine's list of locales stays as it was.
mkdir "$work/locale"
localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8"
chown -R "$name:$name" "$work/home" "$work/src" "$work/runtime"
chmod 0700 "$work/runtime"

# The inner run writes its summary where it may.
out=$work/home/summary
status=0
setpriv --reuid="$name" --regid="$name" --init-groups \
    env -i HOME="$work/home" USER="$name" LOGNAME="$name" PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
    XDG_RUNTIME_DIR="$work/runtime" \
    LANG=ru_RU.UTF-8 LOCPATH="$work/locale" MORVANE_BUILD_GUI="${MORVANE_BUILD_GUI:-ON}" MORVANE_SUMMARY_OUT="$out" \
    bash -c 'umask 0002 && cd "$1" && shift && ./test.sh "$@"' _ "$work/src" "${parts[@]}" || status=$?
if [ -s "$out" ] && [ -n "${MORVANE_SUMMARY:-}" ]; then
    sed 's/^/as a user: /' "$out" >>"$MORVANE_SUMMARY"
fi
[ "$status" -eq 0 ] || { echo "check-as-user: ./test.sh ${parts[*]} fails as an ordinary user" >&2; exit 1; }
echo "check-as-user: ./test.sh ${parts[*]} passes as an ordinary user (ru_RU.UTF-8, umask 0002)"
