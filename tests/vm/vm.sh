#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs morvane-cli in a virtual machine on Debian's own kernel, on the file systems as that
# kernel mounts them (vfat, exfat, ext4, xfs, btrfs, and ntfs3 where the kernel has it), on
# disks that fail or are pulled out under device-mapper, and through power cuts. Usage:
#   tests/vm/vm.sh CLI
# (log_replay and byte_mix beside CLI). Needs no root and no network device: qemu (software
# emulation) boots the kernel of this release's linux-image-amd64, and on Debian 12 also Debian
# 13's, each with a busybox initramfs; the packages are downloaded, never installed, into a
# cache ($MORVANE_VM_CACHE, else /var/cache/morvane-vm for root and ~/.cache/morvane-vm for
# anyone else). The cases are tests/vm/guest.sh. With MORVANE_SUMMARY set, what was skipped is
# added to that file, and with MORVANE_FAILURES set, the cases that failed ("vm: KERNEL FS
# CASE"). MORVANE_VM_KEEP=1 keeps the work folder; MORVANE_VM_CASES and MORVANE_VM_FILESYSTEMS
# (comma-separated names, as guest.sh has them) run only those; MORVANE_VM_RELEASES (default:
# this release, and trixie on bookworm) names the releases whose kernels boot.
set -euo pipefail

cli=$(realpath "${1:?usage: $0 CLI}")
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${MORVANE_VM_CACHE:-}" ]; then
    cache=$MORVANE_VM_CACHE
elif [ "$(id -u)" -eq 0 ]; then
    cache=/var/cache/morvane-vm
else
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/morvane-vm
fi
# What the cases need of the kernel; each module's own dependencies come with it. ntfs3 is
# taken where the kernel has it.
modules=(virtio_pci virtio_blk vfat nls_cp437 nls_ascii exfat ext4 xfs crc32c_generic btrfs dm-flakey dm-log-writes cifs)
# What the kernel's cifs client asks the crypto layer for, where it is a module (else built in).
optional_modules=(ntfs3 md5 hmac sha256_generic sha512_generic cmac ecb ctr aes_generic ccm gcm ghash-generic)

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-vm.XXXXXX")
[ "${MORVANE_VM_KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT

# RELEASE: sets `apt` to the options that make apt-get and apt-cache read RELEASE's package
# lists: this machine's own for its release, else lists of the tests' own (from the mirror
# this machine uses, checked against Debian's archive keys), brought up to date once a day.
apt_for() {
    apt=()
    [ "$1" = "$(. /etc/os-release && echo "$VERSION_CODENAME")" ] && return 0
    local state=$cache/apt-$1
    apt=(-o "Dir::Etc::SourceList=$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
         -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o Debug::NoLocking=1
         -o "APT::Sandbox::User=$(id -un)")
    # apt's own locks are off for these lists: one run updates them while no other reads them.
    mkdir -p "$cache"
    local lock
    exec {lock}>"$state.lock"
    flock -x "$lock"
    if [ -n "$(find "$state/lists" -maxdepth 0 -mtime -1 2>/dev/null)" ]; then
        flock -s "$lock"
        return 0
    fi
    . "$here/../../scripts/apt-mirror.sh"
    local mirror=${MORVANE_DEBIAN_MIRROR:-$(apt_mirror)}
    [ -n "$mirror" ] || { echo "apt's sources name no Debian mirror; set MORVANE_DEBIAN_MIRROR" >&2; return 1; }
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
    echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $1 main" >"$state/sources.list"
    LC_ALL=C apt-get "${apt[@]}" update >"$state/update.log" 2>&1 || { cat "$state/update.log" >&2; return 1; }
    touch "$state/lists"
    flock -s "$lock"
}

# Prints the name of the release's kernel package (linux-image-amd64 depends on it).
kernel_package() {
    LC_ALL=C apt-cache "${apt[@]}" depends linux-image-amd64 |
        sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}

# Fills $cache/$1 with the kernel, the modules the cases need in the order they load, and
# busybox, unless it holds them already.
# Two runs may share the cache (CI and a run by hand): one makes a kernel's folder while no
# other uses it, and a run holds it, shared, until it ends.
fetch() {
    local kernel=$1 ready=$cache/$1 lock
    mkdir -p "$cache"
    exec {lock}>"$ready.lock"
    flock -x "$lock"
    make_ready "$kernel"
    flock -s "$lock"
}

make_ready() {
    local kernel=$1 ready=$cache/$1
    [ -f "$ready/complete" ] && [ "$(cat "$ready/wanted" 2>/dev/null)" = "${modules[*]} ${optional_modules[*]}" ] &&
        return 0
    local fetching=$work/fetch
    mkdir -p "$fetching"
    (cd "$fetching" && LC_ALL=C apt-get "${apt[@]}" download "$kernel" busybox-static >apt.log 2>&1) || {
        cat "$fetching/apt.log" >&2
        return 1
    }
    dpkg-deb -x "$fetching"/linux-image-*.deb "$fetching/kernel"
    dpkg-deb -x "$fetching"/busybox-static_*.deb "$fetching/busybox"
    # Debian 13's kernel keeps its modules in /usr/lib only.
    [ -e "$fetching/kernel/lib" ] || ln -s usr/lib "$fetching/kernel/lib"
    local version
    version=$(ls "$fetching/kernel/lib/modules")
    # The package has no module index: its installation makes one.
    /usr/sbin/depmod -b "$fetching/kernel" "$version"
    rm -rf "$ready.new"
    mkdir -p "$ready.new/modules"
    cp "$fetching/kernel/boot/vmlinuz-$version" "$ready.new/vmlinuz"
    local busybox
    for busybox in "$fetching/busybox/bin/busybox" "$fetching/busybox/usr/bin/busybox" ""; do
        [ -f "$busybox" ] && break
    done
    [ -n "$busybox" ] || { echo "busybox-static holds no busybox" >&2; return 1; }
    install -m 0755 "$busybox" "$ready.new/busybox"
    local module name
    for module in "${optional_modules[@]}"; do
        if /usr/sbin/modprobe -S "$version" -d "$fetching/kernel" --show-depends "$module" >/dev/null 2>&1; then
            echo "$module" >>"$ready.new/optional"
        fi
    done
    touch "$ready.new/optional"
    for module in "${modules[@]}" $(cat "$ready.new/optional"); do
        /usr/sbin/modprobe -S "$version" -d "$fetching/kernel" --show-depends "$module"
    # The processor's own variants of a checksum are left out: the emulated one may lack the
    # instructions, and the generic module does the same.
    done | awk '$1 == "insmod" && $2 !~ /\/arch\/x86\/crypto\// && !seen[$2]++ { print $2 }' | while read -r module; do
        # Debian 13's modules are compressed; busybox loads them plain.
        name=$(basename "$module")
        case "$name" in
        *.ko.xz) xz -dc "$module" >"$ready.new/modules/${name%.xz}"; name=${name%.xz} ;;
        *.ko.zst) zstd -qdc "$module" >"$ready.new/modules/${name%.zst}"; name=${name%.zst} ;;
        *) cp "$module" "$ready.new/modules/" ;;
        esac
        echo "$name" >>"$ready.new/modules.order"
    done
    echo "${modules[*]} ${optional_modules[*]}" >"$ready.new/wanted"
    echo "$version" >"$ready.new/complete"
    rm -rf "$ready" "$fetching"
    mv "$ready.new" "$ready"
}

# PROGRAM DEST: copies PROGRAM and the libraries it loads into the guest's root at their paths.
add_program() {
    local root=$work/root library
    install -D "$1" "$root$2"
    for library in $(ldd "$1" | awk '$2 == "=>" { print $3 } $1 ~ /^\// { print $1 }'); do
        [ -e "$root$library" ] || install -D "$library" "$root$library"
    done
}

# The inputs, an old output and what the run must give: the 7.2 image's calibration block laid
# over the 7.2+ image at its offset.
# For an input rewritten during a run: a 16 MiB 7.2+ image, the same with its 9th MiB rewritten
# at its own length, and the result of each.
make_data() {
    local data=$work/root/data
    mkdir -p "$data"
    head -c $((0x100000)) /dev/urandom >"$data/plus.img"
    head -c $((0x10000)) /dev/urandom >"$data/72.img"
    head -c $((0x100000)) /dev/urandom >"$data/old.img"
    head -c $((16 << 20)) /dev/urandom >"$data/large.img"
    head -c $((1 << 20)) /dev/urandom >"$data/rewrite.bin"
    cp "$data/large.img" "$data/large-rewritten.img"
    dd if="$data/rewrite.bin" of="$data/large-rewritten.img" bs=1M seek=8 conv=notrunc status=none
    local input
    for input in plus large large-rewritten; do
        cp "$data/$input.img" "$data/$input-expected.img"
        dd if="$data/72.img" of="$data/$input-expected.img" bs=$((0x46AD)) count=1 iflag=skip_bytes \
            oflag=seek_bytes skip=$((0x5F50)) seek=$((0x75F50)) conv=notrunc status=none
    done
    mv "$data/plus-expected.img" "$data/expected.img"
}

# IMAGE: gives the guest IMAGE as its next disk; $device is the name the guest sees it by.
disks=()
letters=abcdefghijklmnopqrstuvwxyz
add_disk() {
    device=/dev/vd${letters:$((${#disks[@]} / 2)):1}
    disks+=(-drive "file=$1,if=virtio,format=raw")
}

# One disk a file system: NAME SIZE MOUNT-OPTIONS LINKS AFTER-CUT-OPTIONS MAKE..., the two
# options "-" for none, LINKS as guest.sh reads it.
make_disk() {
    local name=$1 size=$2 options=$3 links=$4 after_cut=$5 image=$work/$1.img
    shift 5
    truncate -s "$size" "$image" || return 1
    "$@" "$image" >"$work/$name.mkfs.log" 2>&1 || { cat "$work/$name.mkfs.log" >&2; return 1; }
    add_disk "$image"
    echo "$device $name $options $links $after_cut" >>"$work/root/disks"
}

# File systems: NAME SIZE MOUNT-OPTIONS LINKS AFTER-CUT-OPTIONS MAKE..., as make_disk takes them.
filesystem_rows() {
    echo 'vfat 64M - none - /usr/sbin/mkfs.vfat -F 32 -s 1'
    echo 'exfat 64M - none - /usr/sbin/mkfs.exfat'
    echo 'ext4 64M - links - /usr/sbin/mkfs.ext4 -q -F'
    echo 'xfs 320M - links - /usr/sbin/mkfs.xfs -q -f'
    echo 'btrfs 160M - links - /usr/sbin/mkfs.btrfs -q -f'
    # Masked as a desktop mounts a stick for its user; its top folder stays 0777 all the same, a
    # folder others may change. After a cut the volume is marked in use, and ntfs3 mounts it
    # only when told to (as after Windows' chkdsk).
    echo 'ntfs3 64M dmask=0022,fmask=0133 shared force /usr/sbin/mkfs.ntfs -q -Q -F'
    # A Windows share as Linux mounts it: the kernel's cifs client on the guest's own loopback,
    # served by this machine's smbd (copied in with what it loads) from an ext4 disk.
    echo 'cifs 96M - none - /usr/sbin/mkfs.ext4 -q -F'
}

# smbd and smbpasswd with every library they load, the modules smbd opens itself among them.
add_samba() {
    add_program /usr/sbin/smbd /usr/sbin/smbd
    add_program /usr/bin/smbpasswd /usr/bin/smbpasswd
    local private
    for private in /usr/lib/*/samba; do
        [ -d "$private" ] && cp -a "$private/." "$work/root$private/"
    done
    for private in $(ls -d /usr/lib/*/samba/*/ 2>/dev/null); do
        local module
        for module in "$private"*.so; do
            [ -e "$module" ] || continue
            for library in $(ldd "$module" | awk '$2 == "=>" { print $3 }'); do
                [ -e "$work/root$library" ] || install -D "$library" "$work/root$library"
            done
        done
    done
}

# KERNEL-FOLDER FS ROW...: boots that kernel with the cases on a fresh disk of file system FS
# (ROW as filesystem_rows gives it), in the folder $work/KERNEL/FS: its console.log, and said:
# the guest's lines. Exit 2 where the guest's kernel hung under a disk (a mount, the write
# log), 1 where the guest did not finish otherwise.
boot() {
    local ready=$1 fs=$2
    shift 2
    local work=$work/$(cat "$ready/complete")/$fs
    mkdir -p "$work/root/bin"
    disks=()
    cp "$ready/busybox" "$work/root/bin/busybox"
    ln -s busybox "$work/root/bin/sh"
    cp -r "$ready/modules" "$ready/modules.order" "$work/root/"
    install -m 0755 "$here/guest.sh" "$work/root/init"
    add_program "$cli" /usr/bin/morvane-cli
    add_program /usr/sbin/dmsetup /usr/sbin/dmsetup
    add_program "$(dirname "$cli")/log_replay" /usr/bin/log_replay
    add_program "$(dirname "$cli")/byte_mix" /usr/bin/byte_mix
    make_data
    [ "$fs" != cifs ] || add_samba
    make_disk "$fs" "$@" || return 1
    # A run's recorded writes, a mount's, and a copy of the disk: plain disks, listed apart.
    local extra
    for extra in log undo copy; do
        truncate -s 512M "$work/$extra.img"
        add_disk "$work/$extra.img"
        printf '%s ' "$device" >>"$work/root/disks.extra"
    done
    (cd "$work/root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

    local console=$work/console.log
    : >"$console"
    timeout 1200 qemu-system-x86_64 -accel tcg -m 1024 -nic none -display none -no-reboot -monitor none \
        -serial "file:$console" -kernel "$ready/vmlinuz" -initrd "$work/initrd" \
        -append "console=ttyS0 panic=-1 quiet ${MORVANE_VM_VERBOSE:+verbose=1} ${MORVANE_VM_CASES:+cases=$MORVANE_VM_CASES}" \
        "${disks[@]}" </dev/null >"$work/qemu.log" 2>&1 &
    local qemu=$!
    # A hung disk shows on the console two minutes in; the machine is not left to the timeout.
    while kill -0 "$qemu" 2>/dev/null; do
        if guest_hung "$console"; then
            kill "$qemu" 2>/dev/null
            break
        fi
        sleep 5
    done
    wait "$qemu" || echo "qemu ended with $?" >>"$work/qemu.log"
    tr -d '\r' <"$console" | grep -E '^(ok|not ok|skip) ' >"$work/said" || true
    grep -q '^not ok .* still mounting after' "$work/said" && return 2
    tr -d '\r' <"$console" | grep -qx done && return 0
    guest_hung "$console" && return 2
    return 1
}

# CONSOLE: whether the device mapper's write log stuck in the guest's kernel (its task blocked,
# seen once in many runs on Debian 12's kernel): the kernel's hang, not the program's.
guest_hung() {
    tr -d '\r' <"$1" | grep -qE 'INFO: task (log-write|dmsetup):[0-9]+ blocked for more than'
}

# LABEL FS: what the boot of FS said, marked with LABEL; failed where a case failed. A summary
# and a list of failures get their lines.
report() {
    local said=$work/$1/$2/said
    [ -f "$said" ] || : >"$said"
    sed -E "s/^(ok|not ok|skip) /\1 $1 /" "$said"
    if [ -n "${MORVANE_SUMMARY:-}" ]; then
        sed -n "s/^skip /vm: skipped $1 /p" "$said" >>"$MORVANE_SUMMARY"
    fi
    if [ -n "${MORVANE_FAILURES:-}" ]; then
        sed -n "s/^not ok \([^:]*\):.*/vm: $1 \1/p" "$said" >>"$MORVANE_FAILURES"
    fi
    ! grep -q '^not ok ' "$said"
}

releases=${MORVANE_VM_RELEASES:-$(. /etc/os-release && echo "$VERSION_CODENAME")}
[ -n "${MORVANE_VM_RELEASES:-}" ] || [ "$releases" != bookworm ] || releases="bookworm trixie"
wanted=" $(echo "${MORVANE_VM_FILESYSTEMS:-vfat,exfat,ext4,xfs,btrfs,ntfs3,cifs}" | tr , ' ') "
# Each boot is one emulated processor and about 1.5 GB.
parallel=$(nproc)
[ "$parallel" -le 4 ] || parallel=4
boots=()
fetched=()
for release in $releases; do
    apt_for "$release"
    kernel=$(kernel_package)
    [ -n "$kernel" ] || { echo "no linux-image-amd64 in $release's package lists" >&2; exit 1; }
    fetch "$kernel"
    fetched+=("$cache/$kernel")
    echo "=== $release: $kernel"
    while read -r row; do
        fs=${row%% *}
        case "$wanted" in *" $fs "*) ;; *) continue ;; esac
        if [ "$fs" = ntfs3 ] && ! grep -qx ntfs3 "$cache/$kernel/optional"; then
            echo "skip $(cat "$cache/$kernel/complete") ntfs3 all: this kernel has no ntfs3"
            [ -z "${MORVANE_SUMMARY:-}" ] ||
                echo "vm: skipped $(cat "$cache/$kernel/complete") ntfs3: this kernel has no ntfs3" >>"$MORVANE_SUMMARY"
            continue
        fi
        if [ "$fs" = cifs ] && { ! [ -x /usr/sbin/smbd ] || ! [ -x /usr/bin/smbpasswd ]; }; then
            echo "skip $(cat "$cache/$kernel/complete") cifs all: no smbd here to serve the share"
            [ -z "${MORVANE_SUMMARY:-}" ] ||
                echo "vm: skipped $(cat "$cache/$kernel/complete") cifs: no smbd here to serve the share" >>"$MORVANE_SUMMARY"
            continue
        fi
        while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
        # shellcheck disable=SC2086
        (
            set +e
            boot "$cache/$kernel" $row
            echo $? >"$work/$(cat "$cache/$kernel/complete")-$fs.status"
        ) &
        boots+=("$cache/$kernel $row")
    done < <(filesystem_rows)
done
wait
# Kernels that no release here has any more (a security update replaced them) leave the cache.
for folder in "$cache"/linux-image-*; do
    [[ " ${fetched[*]} " == *" $folder "* ]] || rm -rf "$folder"
done

failed=0
for entry in "${boots[@]}"; do
    read -r ready fs _ <<<"$entry"
    label=$(cat "$ready/complete")
    status=$(cat "$work/$label-$fs.status")
    # Now and then a mount of a cut's disk never ends inside the emulated machine (a write
    # below the file system never completes; seen with a snapshot and without), or the device
    # mapper's write log hangs: the machine is booted once more for that file system, and the
    # summary says so.
    if [ "$status" -eq 2 ]; then
        echo "$label $fs: the guest's kernel hung under a disk; booted again" >&2
        [ -z "${MORVANE_SUMMARY:-}" ] ||
            echo "vm: $label $fs: the guest's kernel hung under a disk, and the machine was booted again" >>"$MORVANE_SUMMARY"
        rm -rf "${work:?}/$label/$fs"
        set +e
        # shellcheck disable=SC2086
        boot $entry
        status=$?
        set -e
    fi
    report "$label" "$fs" || failed=1
    if [ "$status" -ne 0 ]; then
        echo "the guest on $label for $fs did not finish; its console:" >&2
        tail -40 "$work/$label/$fs/console.log" >&2 2>/dev/null || true
        [ -z "${MORVANE_FAILURES:-}" ] || echo "vm: $label $fs did not finish" >>"$MORVANE_FAILURES"
        failed=1
    fi
done
[ "$failed" -eq 0 ]
