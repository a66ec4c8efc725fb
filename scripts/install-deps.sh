#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when any is missing.
# Further package names given as arguments are installed too (the benchmarks' tools).
set -euo pipefail

packages=(
    cmake make g++ pkg-config
    libgtest-dev googletest
    g++-mingw-w64-x86-64-posix wine64 xvfb
    clang libclang-rt-14-dev
)
if [ "${MORVANE_BUILD_GUI:-ON}" = "ON" ]; then
    packages+=(qt6-base-dev libgl-dev fonts-liberation qt6-translations-l10n shared-mime-info)
    # The package check: build the .deb, install it into a minimal Debian 12, look at its window.
    packages+=(dpkg-dev debootstrap x11-apps netpbm)
fi

packages+=("$@")

missing=()
for package in "${packages[@]}"; do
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
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
