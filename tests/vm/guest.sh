#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The guest's /init: loads the modules, runs morvane-cli on each disk's file system as the
# kernel itself mounts it, and prints a line a case to the console, which vm.sh reads:
#   ok FS CASE | not ok FS CASE: WHY | skip FS CASE: WHY
# then "done" and powers off. /disks lists "DEVICE FS MOUNT-OPTIONS LINKS" a line; LINKS is
# "links" where the file system has hard links. /data holds the inputs and what each run must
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

point=/mnt/disk
cut=cut  # the device-mapper device standing between the file system and its disk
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
    elif ! cmp -s "$1" "$2"; then
        why="$(basename "$1") is $(stat -c %s "$1") bytes, not $(basename "$2") ($(stat -c %s "$2"))"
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
    rm -rf "${point:?}"/* 2>/dev/null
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

# DEVICE FS OPTIONS: mounts the file system through the device-mapper device $cut, which the
# cases then turn into a failing or vanished disk.
mount_through_cut() {
    dmsetup create $cut --table "0 $(blockdev --getsz "$1") linear $1 0" || return 1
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

# Each case: DEVICE FS OPTIONS LINKS.
case_first_run() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare
    convert
    [ $status -eq 0 ] || why="exit $status: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/expected.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

case_replacing_run() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare old
    convert
    [ $status -eq 0 ] || why="exit $status: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/expected.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
    umount $point
}

# An output with a second name: both names get the result.
case_second_name() {
    if [ "$4" != links ]; then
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
    expect_file $point/second.bin /data/expected.img
    expect_inputs_and "fw.img fw.img.bin fw72.img second.bin "
    umount $point
}

# No room for the result: refused, the old output as it was.
case_full_drive() {
    mount -t "$2" ${3:+-o "$3"} "$1" $point
    prepare old
    dd if=/dev/zero of=$point/filler bs=64k 2>/dev/null
    sync
    convert
    rm -f $point/filler
    [ $status -ne 0 ] || why="saved on a full drive"
    grep -q "Ошибка записи потока\|Не могу создать файл" /tmp/said || why="${why:-said: $(cat /tmp/said)}"
    expect_file $point/fw.img.bin /data/old.img
    expect_inputs_and "fw.img fw.img.bin fw72.img "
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

# Writes silently lost, then the stick pulled: today the run says "saved" and the old output is
# what the stick holds after. Pinned as it is until the result is read back from the disk
# before "saved".
case_writes_lost_silently() {
    mount_through_cut "$1" "$2" "$3" || { why="no device-mapper device"; return; }
    size=$(blockdev --getsz "$1")
    prepare old
    swap_cut "flakey $1 0 0 3600 1 drop_writes"
    convert
    swap_cut error
    replug "$1" "$2" "$3"
    [ $status -eq 0 ] || why="exit $status, where the run still reads nothing back: $(cat /tmp/said)"
    expect_file $point/fw.img.bin /data/old.img
    umount $point
}

cases="first_run replacing_run second_name full_drive pulled_after_first_run pulled_after_replacing_run
       writes_failing device_gone writes_lost_silently"
while read -r device fs options links; do
    [ "$options" = - ] && options=
    for name in $cases; do
        why= skip=
        "case_$name" "$device" "$fs" "$options" "$links"
        report "$fs" "$(echo $name | tr _ -)"
        # A case that failed half-way leaves nothing mounted for the next.
        umount $point 2>/dev/null
        dmsetup remove $cut 2>/dev/null
    done
done </disks
say done
sync
poweroff -f
