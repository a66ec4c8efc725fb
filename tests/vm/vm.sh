#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs morvane-cli in a virtual machine on Debian's own kernel, on the file systems as that
# kernel mounts them (vfat, exfat, ext4, xfs, btrfs), and on disks that fail or are pulled
# out under device-mapper. Usage: tests/vm/vm.sh CLI
# Needs no root and no network device: qemu (software emulation) boots the kernel of this
# release's linux-image-amd64 with a busybox initramfs; both packages are downloaded, never
# installed, into a cache ($MORVANE_VM_CACHE, else /var/cache/morvane-vm for root and
# ~/.cache/morvane-vm for anyone else). The cases are tests/vm/guest.sh. With MORVANE_SUMMARY
# set, what was skipped is added to that file, and with MORVANE_FAILURES set, the cases that
# failed ("vm: FS CASE"). MORVANE_VM_KEEP=1 keeps the work folder; MORVANE_VM_CASES and
# MORVANE_VM_FILESYSTEMS (comma-separated names, as guest.sh has them) run only those.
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
# What the cases need of the kernel; each module's own dependencies come with it.
modules=(virtio_pci virtio_blk vfat nls_cp437 nls_ascii exfat ext4 xfs crc32c_generic btrfs dm-flakey dm-log-writes)

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-vm.XXXXXX")
[ "${MORVANE_VM_KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT

# Prints the name of this release's kernel package (linux-image-amd64 depends on it).
kernel_package() {
    LC_ALL=C apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}

# Fills $cache/$1 with the kernel, the modules the cases need in the order they load, and
# busybox, unless it holds them already.
fetch() {
    local kernel=$1 ready=$cache/$1
    [ -f "$ready/complete" ] && [ "$(cat "$ready/wanted" 2>/dev/null)" = "${modules[*]}" ] && return 0
    local fetching=$work/fetch
    mkdir -p "$fetching" "$cache"
    (cd "$fetching" && LC_ALL=C apt-get download "$kernel" busybox-static >apt.log 2>&1) || {
        cat "$fetching/apt.log" >&2
        return 1
    }
    dpkg-deb -x "$fetching"/linux-image-*.deb "$fetching/kernel"
    dpkg-deb -x "$fetching"/busybox-static_*.deb "$fetching/busybox"
    local version
    version=$(ls "$fetching/kernel/lib/modules")
    # The package has no module index: its installation makes one.
    /usr/sbin/depmod -b "$fetching/kernel" "$version"
    rm -rf "$ready.new"
    mkdir -p "$ready.new/modules"
    cp "$fetching/kernel/boot/vmlinuz-$version" "$ready.new/vmlinuz"
    cp "$fetching/busybox/bin/busybox" "$ready.new/busybox"
    local module name
    for module in "${modules[@]}"; do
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
    echo "${modules[*]}" >"$ready.new/wanted"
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
make_data() {
    local data=$work/root/data
    mkdir -p "$data"
    head -c $((0x100000)) /dev/urandom >"$data/plus.img"
    head -c $((0x10000)) /dev/urandom >"$data/72.img"
    head -c $((0x100000)) /dev/urandom >"$data/old.img"
    cp "$data/plus.img" "$data/expected.img"
    dd if="$data/72.img" of="$data/expected.img" bs=$((0x46AD)) count=1 iflag=skip_bytes oflag=seek_bytes \
        skip=$((0x5F50)) seek=$((0x75F50)) conv=notrunc status=none
}

# IMAGE: gives the guest IMAGE as its next disk; $device is the name the guest sees it by.
disks=()
letters=abcdefghijklmnopqrstuvwxyz
add_disk() {
    device=/dev/vd${letters:$((${#disks[@]} / 2)):1}
    disks+=(-drive "file=$1,if=virtio,format=raw")
}

# One disk a file system: NAME SIZE MOUNT-OPTIONS LINKS MAKE...
make_disk() {
    local name=$1 size=$2 options=$3 links=$4 image=$work/$1.img
    shift 4
    truncate -s "$size" "$image"
    "$@" "$image" >"$work/$name.mkfs.log" 2>&1 || { cat "$work/$name.mkfs.log" >&2; return 1; }
    add_disk "$image"
    echo "$device $name $options $links" >>"$work/root/disks"
}

kernel=$(kernel_package)
[ -n "$kernel" ] || { echo "no linux-image-amd64 in this machine's package lists" >&2; exit 1; }
fetch "$kernel"

mkdir -p "$work/root/bin"
cp "$cache/$kernel/busybox" "$work/root/bin/busybox"
ln -s busybox "$work/root/bin/sh"
cp -r "$cache/$kernel/modules" "$cache/$kernel/modules.order" "$work/root/"
install -m 0755 "$here/guest.sh" "$work/root/init"
add_program "$cli" /usr/bin/morvane-cli
add_program /usr/sbin/dmsetup /usr/sbin/dmsetup
add_program "$(dirname "$cli")/log_replay" /usr/bin/log_replay
make_data
make_disk vfat 64M - nolinks /usr/sbin/mkfs.vfat -F 32 -s 1
make_disk exfat 64M - nolinks /usr/sbin/mkfs.exfat
make_disk ext4 64M - links /usr/sbin/mkfs.ext4 -q -F
make_disk xfs 320M - links /usr/sbin/mkfs.xfs -q -f
make_disk btrfs 160M - links /usr/sbin/mkfs.btrfs -q -f
# A run's recorded writes, a mount's, and a copy of the largest disk: plain disks, listed apart.
for extra in log undo copy; do
    truncate -s 512M "$work/$extra.img"
    add_disk "$work/$extra.img"
    printf '%s ' "$device" >>"$work/root/disks.extra"
done
(cd "$work/root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

console=$work/console.log
status=0
timeout 1200 qemu-system-x86_64 -accel tcg -m 1024 -nic none -display none -no-reboot -monitor none \
    -serial "file:$console" -kernel "$cache/$kernel/vmlinuz" -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet ${MORVANE_VM_VERBOSE:+verbose=1} ${MORVANE_VM_CASES:+cases=$MORVANE_VM_CASES} ${MORVANE_VM_FILESYSTEMS:+filesystems=$MORVANE_VM_FILESYSTEMS}" \
    "${disks[@]}" </dev/null || status=$?
[ "$status" -eq 0 ] || echo "qemu ended with $status" >&2

tr -d '\r' <"$console" | grep -E '^(ok|not ok|skip) ' || true
failed=$(tr -d '\r' <"$console" | grep -c '^not ok ' || true)
if [ -n "${MORVANE_SUMMARY:-}" ]; then
    tr -d '\r' <"$console" | sed -n 's/^skip /vm: skipped /p' >>"$MORVANE_SUMMARY"
fi
if [ -n "${MORVANE_FAILURES:-}" ]; then
    tr -d '\r' <"$console" | sed -n 's/^not ok \([^:]*\):.*/vm: \1/p' >>"$MORVANE_FAILURES"
fi
if ! tr -d '\r' <"$console" | grep -qx done; then
    echo "the guest did not finish; its console:" >&2
    tail -40 "$console" >&2
    exit 1
fi
[ "$failed" -eq 0 ]
