#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that a purpose needs, when any is missing. Usage:
#   scripts/install-deps.sh [--list] SET... [PACKAGE...]
# (--list prints the names, one a line, and installs nothing) where a SET is one of
#   run       building and starting the program: compiler, CMake, Qt 6 Widgets, the fonts,
#             Qt's Russian texts, the MIME database (the window names file types with it)
#             and rsvg-convert, which renders the icon
#   default   the default suites (./test.sh default) on top of that: GoogleTest, Xvfb, the
#             fonts of other systems, and the tools that make and mount the file system images
#             the file layer is tested on (XFS, btrfs, exFAT, NTFS, FAT32), sshfs over a local
#             SFTP server (no SSH daemon) standing in for a network share, and a Samba server of
#             the tests' own with smbnetfs for a Windows share (a samba installed here is kept
#             from starting a server for the machine, now or at boot)
#   vm        the virtual machine's part (./test.sh vm): qemu, the module tools that list a
#             kernel module's dependencies, cpio, the file systems' and device-mapper's tools,
#             and samba, whose smbd serves the guest's cifs share
#   test      every suite on top of that: the vm set, clang for the fuzzers, mingw-w64 (64- and
#             32-bit), g++-multilib and qemu-user for the 32-bit Linux build, Wine for the
#             Windows build, rsvg-convert and Python for the Windows icon
#   build     building the .deb with cpack on top of the run set: dpkg-dev and file
#   package   the package check on top of the build set: man-db, debootstrap, lintian, appstream,
#             Xvfb and Weston, screenshots
#   bench     the benchmarks' tools on top of the run set
#   user      the run as an ordinary user (./test.sh user): the locales' sources, for its
#             Russian locale
# and any other word is a package name. MORVANE_BUILD_GUI=OFF leaves out what only the
# window needs. Names that differ between releases are chosen by the release this runs on
# (/etc/os-release): Debian 12 and 13 are the ones checked.
set -euo pipefail

list=
if [ "${1:-}" = --list ]; then list=1; shift; fi
gui=${MORVANE_BUILD_GUI:-ON}

# The runtime of the fuzzers (libFuzzer and the sanitizers) belongs to one clang version: the
# one the release's `clang` is.
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
case "$release" in
12) clang_runtime=libclang-rt-14-dev ;;
13) clang_runtime=libclang-rt-19-dev ;;
*)
    version=$(LC_ALL=C apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
    clang_runtime=libclang-rt-${version:-14}-dev
    ;;
esac

run=(cmake make g++ pkg-config)
# The window's tests on systems with other fonts (Nimbus Sans in place of Arial, DejaVu Sans)
# and with GTK's file chooser, which GNOME users get through Qt's gtk3 platform theme.
gui_test=()
if [ "$gui" = "ON" ]; then
    run+=(qt6-base-dev libgl-dev fonts-liberation qt6-translations-l10n shared-mime-info librsvg2-bin)
    gui_test=(fonts-urw-base35 fonts-dejavu-core qt6-gtk-platformtheme)
fi

vm=(qemu-system-x86 kmod cpio xz-utils dosfstools exfatprogs e2fsprogs xfsprogs btrfs-progs dmsetup samba)

packages=()
for word in "$@"; do
    case "$word" in
    run) packages+=("${run[@]}") ;;
    default | test)
        packages+=("${run[@]}" libgtest-dev googletest xvfb "${gui_test[@]}"
                   xfsprogs btrfs-progs exfatprogs exfat-fuse ntfs-3g dosfstools fusefat
                   sshfs openssh-sftp-server samba smbnetfs)
        [ "$word" = default ] || packages+=("${vm[@]}" clang "$clang_runtime" g++-mingw-w64-x86-64-posix
                                            g++-mingw-w64-i686-posix wine64 g++-multilib qemu-user
                                            librsvg2-bin python3) ;;
    vm) packages+=("${vm[@]}") ;;
    build) packages+=("${run[@]}" dpkg-dev file) ;;
    package) packages+=("${run[@]}" dpkg-dev file man-db debootstrap lintian appstream xvfb x11-apps netpbm weston
                        python3) ;;
    user) packages+=(locales) ;;
    bench) packages+=("${run[@]}" hyperfine srecord time python3 gcc xvfb) ;;
    *) packages+=("$word") ;;
    esac
done
[ ${#packages[@]} -gt 0 ] || { echo "usage: $0 [--list] run|default|vm|test|build|package|bench|user... [package...]" >&2; exit 2; }
if [ -n "$list" ]; then
    printf '%s\n' "${packages[@]}" | sort -u
    exit 0
fi

missing=()
for package in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
"${sudo[@]}" apt-get update
# The tests start an smbd of their own, on 127.0.0.1 only, when they need one: a samba put on
# here starts no server of the machine's, open to the network (Debian's policy-rc.d holds
# back the start at install; the services are then disabled for the next boot).
new_samba=
printf '%s\n' "${missing[@]}" | grep -qx samba && new_samba=1
if [ -n "$new_samba" ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    trap '"${sudo[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
    printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${sudo[@]}" chmod 755 /usr/sbin/policy-rc.d
fi
# Through env: sudo drops the caller's DEBIAN_FRONTEND, and debconf would then ask for a terminal.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
if [ -n "$new_samba" ] && command -v systemctl >/dev/null; then
    "${sudo[@]}" systemctl disable smbd nmbd samba-ad-dc >/dev/null 2>&1 || true
fi
