#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes small images of the file systems where users keep firmware and mounts them under DIR,
# for the file layer's tests; `stop` unmounts them and removes DIR. Usage:
#   filesystems.sh start|stop DIR
# Each file system NAME is mounted at DIR/NAME, or DIR/NAME.skipped says why it is not (not
# root, no loop devices, no FUSE, a tool missing). The FUSE daemons get no terminal and no pipe
# of the caller's, so the test runner never waits on them.
set -uo pipefail

action=${1:-}
dir=${2:-}
[ -n "$dir" ] && { [ "$action" = start ] || [ "$action" = stop ]; } || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
names=(xfs btrfs exfat ntfs vfat sshfs samba)

# Read off the mount table, which also lists a FUSE mount whose daemon has died.
mounted() { awk -v point="$1" '$2 == point { found = 1 } END { exit !found }' /proc/self/mounts; }

stop() {
    for name in "${names[@]}"; do
        local point=$dir/$name
        if mounted "$point"; then
            umount "$point" 2>/dev/null || umount -l "$point"
        fi
        if [ -f "$dir/$name.loop" ]; then
            losetup -d "$(cat "$dir/$name.loop")" 2>/dev/null
        fi
    done
    stop_samba_server
    # Nothing is removed from under a mount that would not go.
    for name in "${names[@]}"; do
        mounted "$dir/$name" && { echo "$dir/$name is still mounted" >&2; return 1; }
    done
    rm -rf "$dir"
}

# NAME SIZE MAKE... : makes DIR/NAME.img of SIZE with MAKE IMAGE, then mounts it with mount_NAME.
make_image() {
    local name=$1 size=$2
    shift 2
    truncate -s "$size" "$dir/$name.img" && "$@" "$dir/$name.img" >>"$dir/$name.log" 2>&1
}

mount_xfs() { mount -o loop "$dir/xfs.img" "$dir/xfs"; }
mount_btrfs() { mount -o loop "$dir/btrfs.img" "$dir/btrfs"; }
# exfat-fuse wants a block device.
mount_exfat() {
    local device
    device=$(losetup -f --show "$dir/exfat.img") || return 1
    echo "$device" > "$dir/exfat.loop"
    mount.exfat-fuse "$device" "$dir/exfat"
}
# Masked as a desktop mounts a stick for its user: folders others may not write.
mount_ntfs() { ntfs-3g -o dmask=0022,fmask=0133 "$dir/ntfs.img" "$dir/ntfs"; }
mount_vfat() { fusefat -o rw+ "$dir/vfat.img" "$dir/vfat"; }
# A network share: DIR/sshfs shows DIR/sshfs.remote as another machine's files, through this
# machine's SFTP server (local-sftp.sh); what the tests do in DIR/sshfs.remote, that machine does.
mount_sshfs() {
    mkdir -p "$dir/sshfs.remote"
    sshfs -o ssh_command="$(cd "$(dirname "$0")" && pwd)/local-sftp.sh",allow_other "localhost:$dir/sshfs.remote" "$dir/sshfs"
}

# A Windows share: DIR/samba/127.0.0.1/share shows DIR/samba.remote through smbnetfs, served
# by an smbd of the test's own, on 127.0.0.1 only, whose one user (root) has a password made
# for this start and kept in DIR/samba.state (0700). What the tests do in DIR/samba.remote,
# the server does.
samba_state() { echo "$dir/samba.state"; }
stop_samba_server() {
    local pid_file
    pid_file=$(samba_state)/smbd.pid
    [ -f "$pid_file" ] || return 0
    local pid
    pid=$(cat "$pid_file")
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = smbd ]; then
        kill "$pid"
        for _ in $(seq 50); do [ -d "/proc/$pid" ] || break; sleep 0.1; done
    fi
    rm -f "$pid_file"
}
mount_samba() {
    local state
    state=$(samba_state)
    mkdir -p "$dir/samba.remote" "$state/home/.smb"
    chmod 700 "$state"
    local password
    password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    cat > "$state/smb.conf" <<CONF
[global]
    interfaces = 127.0.0.1
    bind interfaces only = yes
    hosts allow = 127.0.0.1
    smb ports = 445
    disable netbios = yes
    server role = standalone server
    passdb backend = tdbsam:$state/passdb.tdb
    private dir = $state
    lock directory = $state
    state directory = $state
    cache directory = $state
    pid directory = $state
    ncalrpc dir = $state/ncalrpc
    log file = $state/log.%m
    load printers = no
    printcap name = /dev/null
    disable spoolss = yes
[share]
    path = $dir/samba.remote
    read only = no
    valid users = root
CONF
    printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$state/smb.conf" -s -a root || return 1
    smbd -s "$state/smb.conf" --log-basename="$state" -D || return 1
    # Up once it answers on its port; a port another server holds leaves it down.
    local up=0
    for _ in $(seq 50); do
        if (exec 3<>/dev/tcp/127.0.0.1/445) 2>/dev/null; then up=1; break; fi
        sleep 0.1
    done
    [ $up -eq 1 ] && [ -f "$state/smbd.pid" ] || { echo "smbd did not come up on 127.0.0.1:445"; return 1; }
    cat > "$state/home/.smb/smbnetfs.conf" <<CONF
smb_query_browsers "false"
use_libsecret "false"
auth "127.0.0.1" "root" "$password"
host "127.0.0.1" visible=true
CONF
    chmod 600 "$state/home/.smb/smbnetfs.conf"
    HOME=$state/home smbnetfs "$dir/samba" -o config="$state/home/.smb/smbnetfs.conf",allow_other || return 1
    # Served and reached: a file the server has is seen through the share.
    echo probe > "$dir/samba.remote/probe"
    for _ in $(seq 50); do
        [ "$(cat "$dir/samba/127.0.0.1/share/probe" 2>/dev/null)" = probe ] && { rm -f "$dir/samba.remote/probe"; return 0; }
        sleep 0.1
    done
    echo "the share does not show the server's files"
    return 1
}

start() {
    stop || return 1
    mkdir -p "$dir"
    for name in "${names[@]}"; do
        if [ "$(id -u)" -ne 0 ]; then
            case $name in
            sshfs) echo "a share that the tests' other users may reach (allow_other) needs root" ;;
            samba) echo "a Samba server of the tests' own on port 445 needs root" ;;
            *) echo "mounting a file system image needs root" ;;
            esac > "$dir/$name.skipped"
            continue
        fi
        mkdir -p "$dir/$name"
        local made=0
        # Small enough to fill in a moment; the benchmarks ask for more (MORVANE_IMAGE_SIZE).
        local size=${MORVANE_IMAGE_SIZE:-}
        case $name in
        xfs) make_image xfs "${size:-300M}" mkfs.xfs -q && made=1 ;;
        btrfs) make_image btrfs "${size:-160M}" mkfs.btrfs -q && made=1 ;;
        exfat) make_image exfat "${size:-48M}" mkfs.exfat && made=1 ;;
        ntfs) make_image ntfs "${size:-48M}" mkntfs -q -F -f && made=1 ;;
        vfat) make_image vfat "${size:-64M}" mkfs.fat -F 32 && made=1 ;;
        sshfs) command -v sshfs >/dev/null && [ -x /usr/lib/openssh/sftp-server ] && made=1 ;;
        samba) command -v smbd >/dev/null && command -v smbnetfs >/dev/null && made=1 ;;
        esac
        if [ $made -ne 1 ] || ! "mount_$name" </dev/null >>"$dir/$name.log" 2>&1 || ! mounted "$dir/$name"; then
            { echo "could not make or mount $name here:"; tail -n 3 "$dir/$name.log"; } > "$dir/$name.skipped"
        fi
    done
    return 0
}

"$action"
