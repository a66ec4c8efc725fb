#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's /init: loads the modules, runs morvane-cli on each disk's file system as the
# kernel itself mounts it, and prints a line a case to the console, which vm.sh reads:
#   ok FS CASE | not ok FS CASE: WHY | skip FS CASE: WHY
# then "done" and powers off. /disks lists "DEVICE FS MOUNT-OPTIONS LINKS AFTER-CUT-OPTIONS" a
# line ("-" for no options): LINKS is "links" where the file system has hard links, "shared"
# where it has them but its top folder is one others may change, "none" where it has none;
# AFTER-CUT-OPTIONS are added to mount it after a power cut. /data holds the inputs and what each run must
# give (made by vm.sh).
PATH=/bin:/sbin:/usr/bin:/usr/sbin
export PATH DM_DISABLE_UDEV=1
busybox mkdir -p /proc /sys /dev /tmp /mnt
busybox mount -t proc proc /proc
busybox mount -t sysfs sys /sys
busybox mount -t devtmpfs dev /dev
busybox --install -s /bin
while read -r module; do
    insmod "/modules/$module" || echo "not ok boot: module $module did not load"
done </modules.order
mkdir -p /dev/mapper
# verbose=1 on the kernel's command line: every cut said as it is tried, and what the kernel
# says on the console too.
[ -z "$verbose" ] || echo 8 >/proc/sys/kernel/printk

point=/mnt/disk
cut=cut  # the device-mapper device standing between the file system and its disk
# The extra disks: where a run's writes are recorded, where a mount's are, and the copy of a
# file system's disk that both are laid on.
read -r log_disk undo_disk copy_disk </disks.extra
mkdir -p $point

say() { echo "$*" >/dev/console; }

# FS CASE: how the case went ($skip says why it could not run, $why why it failed), a line.
report() {
    if [ -n "$skip" ]; then
        say "skip $1 $2: $skip"
    elif [ -z "$why" ]; then
        say "ok $1 $2"
    else
        say "not ok $1 $2: $why"
    fi
}

# FILE EXPECTED: notes in $why where FILE is not EXPECTED byte for byte.
expect_file() {
    [ -n "$why" ] && return
    if [ ! -e "$1" ]; then
        why="$(basename "$1") is missing"
    elif [ "$(stat -c %s "$1")" != "$(stat -c %s "$2")" ]; then
        why="$(basename "$1") is $(stat -c %s "$1") bytes, not $(stat -c %s "$2") as $(basename "$2")"
    elif ! cmp -s "$1" "$2"; then
        why="$(basename "$1") holds other bytes than $(basename "$2")"
    fi
}

# The inputs unchanged and nothing else left beside them.
expect_inputs_and() {
    expect_file $point/fw.img /data/plus.img
    expect_file $point/fw72.img /data/72.img
    [ -n "$why" ] && return
    local names
    names=$(ls -A $point | grep -v '^lost+found$' | tr '\n' ' ')
    [ "$names" = "$1" ] || why="the folder holds: $names"
}

# Starts a case on a file system of its own: the inputs, the old output if asked ("old"), all
# on the disk before the run.
prepare() {
    # An earlier case's temporary too, left where the stick lost its removal.
    rm -rf "${point:?}"/* "${point:?}"/.[!.]* 2>/dev/null
    cp /data/plus.img $point/fw.img
    cp /data/72.img $point/fw72.img
    [ "$1" = old ] && cp /data/old.img $point/fw.img.bin
    sync
    why=
}

convert() {
    morvane-cli to-72plus $point/fw.img $point/fw72.img >/tmp/said 2>&1
    status=$?
}

# NAME TABLE: a device-mapper device, never under a number an earlier one had: a removed
# device's number brought back its block cache, and a mount waited for ever on a write the
# removed device had never finished.
minor=0
dm_create() {
    minor=$((minor + 1))
    dmsetup create "$1" --major "$(awk '$2 == "device-mapper" { print $1 }' /proc/devices)" --minor $minor \
        --table "$2"
}

# DEVICE FS OPTIONS: mounts the file system through the device-mapper device $cut, which the
# cases then turn into a failing or vanished disk.
mount_through_cut() {
    dm_create $cut "0 $(blockdev --getsz "$1") linear $1 0" || return 1
    mount -t "$2" ${3:+-o "$3"} /dev/mapper/$cut $point
}

# TABLE: swaps the device under the mounted file system, as a stick that fails or is pulled.
swap_cut() {
    dmsetup suspend --noflush $cut && dmsetup load $cut --table "0 $size $1" && dmsetup resume $cut
}

# DEVICE FS OPTIONS: the stick plugged in again: the file system unmounted however it can be,
# the failing device gone, and the disk mounted anew, as the kernel finds it after a power cut.
replug() {
    umount $point 2>/dev/null || umount -l $point
    dmsetup remove $cut 2>/dev/null || { sleep 1; dmsetup remove --force $cut; }
    mount -t "$2" ${3:+-o "$3"} "$1" $point
}

# SECONDS DEVICE FS OPTIONS: mounts DEVICE at $point, or says in $mount_failure why not. A
# mount that hangs past SECONDS has the kernel's blocked tasks shown on the console, and ends
# the cases: nothing more can be unmounted or removed.
mount_within() {
    mount -t "$3" ${4:+-o "$4"} "$2" $point 2>/tmp/mount.said &
    local mounting=$! waited=0
    while kill -0 $mounting 2>/dev/null && [ $waited -lt $(($1 * 50)) ]; do
        usleep 20000
        waited=$((waited + 1))
    done
    if kill -0 $mounting 2>/dev/null; then
        echo 8 >/proc/sys/kernel/printk
        echo w >/proc/sysrq-trigger
        say "not ok $3 mount: still mounting after $1 s, the kernel's stacks above"
        say done
        poweroff -n -f
    fi
    wait $mounting && return 0
    mount_failure="no file system to mount: $(cat /tmp/mount.said)"
    return 1
}

# DEVICE FS OPTIONS MODE: a run on the disk as the kernel mounts it, MODE "old" for one that
# replaces an output: saved, the result whole, the inputs as they were.
converting_run() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare "$4"
    convert
    [ $status -eq 0 ] || why="exit $status: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/expected.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

# Each case: DEVICE FS OPTIONS LINKS.
case_first_run() { converting_run "$1" "$2" "$3" ""; }
case_replacing_run() { converting_run "$1" "$2" "$3" old; }

# An output with a second name: both names get the result; in a folder others may change
# (LINKS "shared"), the second name is never written through and keeps the old file.
case_second_name() {
    if [ "$4" = none ]; then
        skip="no hard links here"
        return
    fi
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare old
    ln $point/fw.img.bin $point/second.bin
    sync
    convert
    [ $status -eq 0 ] || why="exit $status: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/expected.img
    if [ "$4" = shared ]; then
        expect_file $point/second.bin /data/old.img
    else
        expect_file $point/second.bin /data/expected.img
    fi
    expect_inputs_and "fw.img fw.img.bin fw72.img second.bin "
    umount $point
}

# No room for the result: refused, the old output as it was. On a share the old output is
# written over in place (the server's modes cannot be known to hold for a new file), which
# needs no more room than it has, and may be saved whole.
case_full_drive() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare old
    local side
    side=$(local_side "$2")
    dd if=/dev/zero of="$side/filler" bs=64k 2>/dev/null
    sync
    convert
    rm -f "$side/filler"
    if [ $status -eq 0 ] && [ "$2" = cifs ]; then
        expect_file $point/fw.img.bin /data/expected.img
    else
        [ $status -ne 0 ] || why="saved on a full drive"
        grep -q "Ошибка записи потока\|Не могу создать файл" /tmp/said || why="${why:-said: $(cat /tmp/said)}"
        expect_file $point/fw.img.bin /data/old.img
    fi
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

# An input rewritten at its own length while a run reads it, at several moments: on kernel FAT
# and exFAT within the same 2-second stamp. A run may take the input as it was or as it became,
# never a mix of both: saved, the output is the whole result of one of them; else the run says
# the input changed, and no output is left.
case_input_rewritten_during_run() { rewritten_during_run "$@" $point; }
# DEVICE FS OPTIONS LINKS WRITER: the rewrite made in the folder WRITER, where it lies for the
# program that rewrites it.
rewritten_during_run() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare
    local delay refused=0 rounds=0
    for delay in 0 5000 20000 50000 100000 200000 400000; do
        rm -f $point/fw.img.bin
        cp /data/large.img "$(local_side "$2")/fw.img"
        sync
        (usleep $delay; dd if=/data/rewrite.bin of="$5/fw.img" bs=1M seek=8 conv=notrunc 2>/dev/null) &
        convert
        wait
        rounds=$((rounds + 1))
        if [ $status -eq 0 ]; then
            cmp -s $point/fw.img.bin /data/large-expected.img || cmp -s $point/fw.img.bin /data/large-rewritten-expected.img ||
                why="saved after ${delay} us a result of neither the input as it was nor as it became"
        else
            refused=$((refused + 1))
            grep -q "Ошибка чтения потока" /tmp/said || why="after ${delay} us: $(cat /tmp/said)"
            [ ! -e $point/fw.img.bin ] || why="after ${delay} us: refused, yet an output is left"
        fi
        [ -z "$why" ] || break
    done
    say "# $2: $refused of $rounds rounds refused"
    umount $point
}

# The stick pulled the moment the run has said "saved": the whole result must be there once it
# is plugged in again. MODE: "old" for a replacing run, "" for a first one.
pulled_after_saved() {
    mount_through_cut "$1" "$2" "$3" || { why="no device-mapper device"; return; }
    size=$(blockdev --getsz "$1")
    prepare "$5"
    convert
    swap_cut error
    replug "$1" "$2" "$3"
    [ $status -eq 0 ] || why="exit $status: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/expected.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}
case_pulled_after_first_run() { pulled_after_saved "$@" ""; }
case_pulled_after_replacing_run() { pulled_after_saved "$@" old; }

# TABLE WHEN: the disk under the run turned into TABLE ("before": as the run starts; else
# a number of seconds into it), then plugged in again: the run failed, the old output as it was.
failing_device() {
    mount_through_cut "$1" "$2" "$3" || { why="no device-mapper device"; return; }
    size=$(blockdev --getsz "$1")
    prepare old
    swap_cut "$5"
    convert
    swap_cut "linear $1 0"
    replug "$1" "$2" "$3"
    [ $status -ne 0 ] || why="saved on a failing disk"
    expect_file $point/fw.img.bin /data/old.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}
# Every write failing with an error, reads still answered: a stick wearing out.
case_writes_failing() { failing_device "$@" "flakey $1 0 0 3600 1 error_writes"; }
# Nothing answered at all: the stick pulled out as the run starts.
case_device_gone() { failing_device "$@" "error"; }

# TABLE LINK: every write turned into TABLE's (lost or garbled, with no error), then the stick
# pulled and plugged in again: the run read back what it wrote and refused, and the stick holds
# the old output. The block carried over is new to this disk: blocks freed by earlier cases hold
# their results, which a lost write would leave in place, right by chance. LINK "second": the
# output has a second name, so it is written over in place; where putting the old contents back
# cannot be read back either (btrfs writes them elsewhere, lost too), the run says where it kept
# them.
lost_writes() {
    if [ "$6" = second ] && [ "$4" != links ]; then
        skip="no hard links here"
        return
    fi
    mount_through_cut "$1" "$2" "$3" || { why="no device-mapper device"; return; }
    size=$(blockdev --getsz "$1")
    prepare old
    dd if=/dev/urandom of=$point/fw72.img bs=$((0x46AD)) count=1 oflag=seek_bytes seek=$((0x5F50)) conv=notrunc 2>/dev/null
    # What a run must give with that block.
    cp /data/plus.img /tmp/expected.img
    dd if=$point/fw72.img of=/tmp/expected.img bs=$((0x46AD)) count=1 iflag=skip_bytes oflag=seek_bytes \
        skip=$((0x5F50)) seek=$((0x75F50)) conv=notrunc 2>/dev/null
    if [ "$6" = second ]; then
        ln $point/fw.img.bin $point/second.bin
    fi
    sync
    swap_cut "$5"
    convert
    swap_cut error
    replug "$1" "$2" "$3"
    if [ $status -eq 0 ] && [ "$7" = "may_miss" ]; then
        # Every write the disk was given was whole: then it holds what was saved.
        expect_file $point/fw.img.bin /tmp/expected.img
        say "# $2: no write long enough to garble"
    else
        [ $status -ne 0 ] || why="saved what the disk does not hold"
        grep -q "^Ошибка записи потока" /tmp/said || why="${why:-said: $(cat /tmp/said)}"
        expect_file $point/fw.img.bin /data/old.img
    fi
    umount $point
}
case_writes_lost_silently() { lost_writes "$@" "flakey $1 0 0 3600 1 drop_writes" ""; }
case_writes_lost_silently_in_place() { lost_writes "$@" "flakey $1 0 0 3600 1 drop_writes" second; }
# A byte 40000 into every write garbled: only long writes, which the result's data alone makes
# where it is written whole and the file system's own records go in short ones. Where the
# kernel happened to write the result in shorter pieces nothing was garbled, and the run may
# say saved: then the disk must hold the result.
case_writes_garbled() {
    case "$2" in
    vfat | exfat | ext4) lost_writes "$@" "flakey $1 0 0 3600 5 corrupt_bio_byte 40000 w 90 0" "" may_miss ;;
    *) skip="the result shares the input's blocks, or the file system writes its records as long" ;;
    esac
}

# Power cuts at every moment of a run: every write it makes recorded (the log-writes target)
# on a copy of the disk as the run found it, then that copy as the first K writes leave it, for
# every K, mounted as after a power cut (its journal replayed) and checked: the inputs as they
# were, the output old or whole and new, and new once the run said "saved". A first run may
# leave no output or an empty one (its name is taken first), and where no file can be made
# without a name (FAT, exFAT) a temporary that a later run removes. What the mount itself
# writes is recorded too, so that the copy is put back as it was before the next K, with no
# snapshot (whose copy-on-write hung XFS's and ext4's recovery now and then). MODE: "old" for
# a replacing run.
power_cuts() {
    size=$(blockdev --getsz "$1")
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    if [ "$5" = second ]; then
        prepare old
        ln $point/fw.img.bin $point/second.bin
        sync
    else
        prepare "$5"
    fi
    umount $point
    # Past the disk's cache: what it kept would be written back over the replays later.
    dd if="$1" of=$copy_disk bs=1M count=$((size / 2048 + 1)) oflag=direct conv=fsync 2>/dev/null
    fresh_log $log_disk
    dm_create recorded "0 $size log-writes $copy_disk $log_disk" &&
        mount -t "$2" ${3:+-o "$3"} /dev/mapper/recorded $point || { why="no recording device"; return; }
    convert
    dmsetup message recorded 0 mark saved
    umount $point
    dmsetup remove recorded
    [ $status -eq 0 ] || { why="exit $status: $(cat /tmp/said)"; return; }
    local total saved k
    total=$(log_replay $log_disk count)
    saved=$(log_replay $log_disk mark saved)
    log_replay $log_disk undo $copy_disk "$total" "$1"
    say "# $2 $5: $total writes, saved after $saved"
    k=0
    while [ $k -le "$total" ] && [ -z "$why" ]; do
        [ -z "$verbose" ] || say "# cut after $k"
        log_replay $log_disk replay $copy_disk $k || why="cut after $k writes: cannot replay"
        fresh_log $undo_disk
        [ -n "$why" ] || dm_create state "0 $size log-writes $copy_disk $undo_disk" ||
            why="cut after $k writes: no device to mount"
        [ -n "$why" ] || mount_within 60 /dev/mapper/state "$2" "$3${after_cut:+${3:+,}$after_cut}" ||
            why="cut after $k writes: $mount_failure"
        if [ -z "$why" ]; then
            expect_inputs_after_cut
            if [ -n "$why" ]; then
                :
            elif [ $k -gt "$saved" ]; then
                expect_file $point/fw.img.bin /data/expected.img
            elif [ "$5" = second ]; then
                # Written over in place: each block the old file's or the new one's.
                byte_mix $point/fw.img.bin /data/old.img /data/expected.img >/tmp/mix.said ||
                    why="fw.img.bin: $(cat /tmp/mix.said)"
            elif [ -e $point/fw.img.bin ] && ! cmp -s $point/fw.img.bin /data/expected.img; then
                if [ "$5" = old ]; then
                    expect_file $point/fw.img.bin /data/old.img
                elif [ -s $point/fw.img.bin ]; then
                    why="fw.img.bin is $(stat -c %s $point/fw.img.bin) bytes, neither missing, empty nor the result"
                fi
            fi
            if [ -z "$why" ] && [ "$5" = second ] &&
                [ "$(stat -c %i $point/second.bin)" != "$(stat -c %i $point/fw.img.bin)" ]; then
                why="the second name is another file"
            fi
            [ -z "$why" ] || why="cut after $k of $total writes (saved after $saved): $why"
        fi
        umount $point 2>/dev/null
        dmsetup remove state 2>/dev/null
        log_replay $undo_disk undo $copy_disk "$(log_replay $undo_disk count)" "$1" &&
            log_replay $log_disk undo $copy_disk $k "$1" || why="${why:-cut after $k writes: the copy not put back}"
        k=$((k + 1))
    done
    say "# $2 $5: $k cuts"
}

# DISK: a log-writes log starts empty.
fresh_log() { dd if=/dev/zero of="$1" bs=4096 count=1 conv=fsync 2>/dev/null; }

case_power_cuts_in_first_run() { power_cuts "$@" ""; }
case_power_cuts_in_replacing_run() { power_cuts "$@" old; }
# An output with a second name, written over in place: a cut during the write-over leaves some
# of its blocks new and the rest old (the README's user part says so), never bytes of neither,
# and both names one file; after "saved", the whole result.
case_power_cuts_in_place() {
    if [ "$4" != links ]; then
        skip="no hard links here"
        return
    fi
    power_cuts "$@" second
}

# After a cut: the inputs as they were, and beside them the output and at most a temporary
# that a later run removes.
expect_inputs_after_cut() {
    expect_file $point/fw.img /data/plus.img
    expect_file $point/fw72.img /data/72.img
    [ -n "$why" ] && return
    local name
    for name in $(ls -A $point); do
        case "$name" in
        fw.img | fw72.img | fw.img.bin | lost+found | .morvane-*.tmp) ;;
        second.bin) [ -e $point/fw.img.bin ] || why="second.bin without fw.img.bin" ;;
        *) why="the folder holds $name" ;;
        esac
    done
}

# The share: DISK's ext4 file system served as //127.0.0.1/share from /srv/share by this
# machine's smbd, copied in with what it loads, to its one user, root; $share_options mount it
# as a desktop user's mount does, every file the user's. What a case does in /srv/share, a
# program on the server does.
server=/srv/share
share_options=username=root,password=morvane,ip=127.0.0.1,uid=0,forceuid,gid=0,forcegid
serve_share() {
    mkdir -p /srv /etc /root /var/lib/samba/private /var/cache/samba /var/log/samba /run/samba
    mount -t ext4 "$1" /srv || return 1
    mkdir -p $server
    # smbd maps guests to nobody, and will not start without one.
    printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n' >/etc/passwd
    printf 'root:x:0:\nnogroup:x:65534:\n' >/etc/group
    cat >/etc/smb.conf <<CONF
[global]
    interfaces = 127.0.0.1
    bind interfaces only = yes
    smb ports = 445
    disable netbios = yes
    server role = standalone server
    passdb backend = tdbsam
    load printers = no
    printcap name = /dev/null
    disable spoolss = yes
    log file = /var/log/samba/log.%m
[share]
    path = $server
    read only = no
    valid users = root
CONF
    ip link set lo up || return 1
    printf 'morvane\nmorvane\n' | smbpasswd -c /etc/smb.conf -s -a root >/tmp/share.said 2>&1 || return 1
    smbd -s /etc/smb.conf -D >>/tmp/share.said 2>&1 || return 1
    # Up once a mount gets through, under emulation within half a minute.
    local tries=0
    until mount -t cifs //127.0.0.1/share $point -o $share_options 2>>/tmp/share.said; do
        tries=$((tries + 1))
        [ $tries -lt 30 ] || return 1
        sleep 1
    done
    umount $point
}

# FS: where a case's large files are best put: on a share, on the server's side, as the
# emulated network would take minutes to carry them.
local_side() { if [ "$1" = cifs ]; then echo $server; else echo $point; fi; }

# Where a case applies: the share's cases on the share alone; the block device's (pulled,
# failing, cut) never on the share, whose disk is the server's.
applies() {
    case "$1:$2" in
    cifs:first_run | cifs:replacing_run | cifs:second_name | cifs:full_drive | cifs:input_rewritten_during_run | cifs:share_*)
        return 0
        ;;
    cifs:*)
        skip="a share: its disk is the server's, not this machine's to pull, fail or cut"
        return 0
        ;;
    *:share_*) return 1 ;;
    esac
}

# An input rewritten on the server while the run reads it through the share: never a mix.
case_share_input_rewritten_on_server() { rewritten_during_run "$@" $server; }

# ...and through another machine's mount of the share: a second mount of its own connection
# and cache (nosharesock), as a colleague's PC has.
other=/mnt/other
case_share_input_rewritten_from_another_machine() {
    mkdir -p $other
    mount -t cifs //127.0.0.1/share $other -o "$share_options,nosharesock" || { why="no second mount"; return; }
    rewritten_during_run "$@" $other
    umount $other
}

# An old output of each mode on the server keeps that mode there once replaced: the client
# shows every file with the mount's mode, so the program cannot see the one the server keeps.
case_share_modes_kept_on_server() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare
    local mode
    for mode in 600 640 660 644 664; do
        cp /data/old.img $server/fw.img.bin
        chmod $mode $server/fw.img.bin
        convert
        [ $status -eq 0 ] || why="$mode: exit $status: $(cat /tmp/said)"
        expect_file $server/fw.img.bin /data/expected.img
        [ -n "$why" ] || [ "$(stat -c %a $server/fw.img.bin)" = $mode ] ||
            why="$mode came out $(stat -c %a $server/fw.img.bin) on the server"
        [ -z "$why" ] || break
    done
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

# Inputs written through the share a moment before the run: read as they are, not refused.
case_share_inputs_written_just_before() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare
    local round
    for round in 1 2 3 4 5 6; do
        rm -f $point/fw.img.bin $point/fw.img $point/fw72.img
        cp /data/plus.img $point/fw.img
        cp /data/72.img $point/fw72.img
        convert
        [ $status -eq 0 ] || { why="round $round: exit $status: $(cat /tmp/said)"; break; }
        expect_file $point/fw.img.bin /data/expected.img
        [ -z "$why" ] || break
    done
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

# The kernel hands its command line's cases= and filesystems= (comma-separated, for a run by
# hand) to this script.
all_cases="first_run replacing_run second_name full_drive input_rewritten_during_run pulled_after_first_run
           pulled_after_replacing_run writes_failing device_gone writes_lost_silently writes_lost_silently_in_place
           writes_garbled power_cuts_in_first_run power_cuts_in_replacing_run power_cuts_in_place
           share_input_rewritten_on_server share_input_rewritten_from_another_machine share_modes_kept_on_server
           share_inputs_written_just_before"
cases=$(echo "${cases:-$all_cases}" | tr , ' ')
[ -n "$filesystems" ] || filesystems=$(awk '{ print $2 }' /disks)
filesystems=" $(echo $filesystems | tr , ' ') "
while read -r device fs options links after_cut; do
    [ "$options" = - ] && options=
    [ "$after_cut" = - ] && after_cut=
    case "$filesystems" in *" $fs "*) ;; *) continue ;; esac
    if [ "$fs" = cifs ]; then
        if ! serve_share "$device"; then
            say "not ok cifs share: no share served: $(cat /tmp/share.said /var/log/samba/log.smbd 2>/dev/null | tail -4 | tr '\n' ' ') $(dmesg | grep -i cifs | tail -4 | tr '\n' ' ')"
            continue
        fi
        device=//127.0.0.1/share options=$share_options
    fi
    for name in $cases; do
        why= skip=
        if ! type "case_$name" >/dev/null 2>&1; then
            say "not ok $fs $name: no such case"
            continue
        fi
        applies "$fs" "$name" || continue
        [ -n "$skip" ] || "case_$name" "$device" "$fs" "$options" "$links"
        report "$fs" "$(echo $name | tr _ -)"
        # A case that failed half-way leaves nothing mounted for the next.
        umount $point 2>/dev/null
        dmsetup remove $cut 2>/dev/null
    done
done </disks
say done
sync
poweroff -n -f
