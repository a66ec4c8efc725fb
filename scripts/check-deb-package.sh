#!/usr/bin/env bash
# Proves that the .deb brings everything the programs need at run time on a stock Debian 12:
# builds it, installs it with apt into a minimal Debian 12 root (made once by debootstrap and
# cached outside the checkout, with the packages apt fetches), starts morvane there on Xvfb,
# checks from a screenshot that the window shows with its captions whole, and converts with
# morvane-cli. Needs root (chroot); skipped with a message otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ "$(id -u)" -ne 0 ]; then
    echo "check-deb-package: skipped, a chroot needs root"
    exit 0
fi
cache=${MORVANE_PACKAGE_CHECK_CACHE:-/var/cache/morvane-package-check}
mirror=${MORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm
mkdir -p "$cache/archives/partial"

# The package holds the window whatever the last configure of this build chose.
cmake --preset default -DMORVANE_BUILD_GUI=ON >/dev/null
cmake --build --preset default --parallel "$(nproc)" >/dev/null
(cd build/default && cpack -G DEB >/dev/null)
package=$(ls build/default/morvane_*_amd64.deb)

if [ ! -e "$base/.complete" ]; then
    rm -rf "$base.new"
    debootstrap --variant=minbase bookworm "$base.new" "$mirror" >/dev/null
    touch "$base.new/.complete"
    rm -rf "$base"
    mv "$base.new" "$base"
fi

work=$(mktemp -d /var/tmp/morvane-package-check.XXXXXX)
system=$work/root
desktop=$work/desktop
mounted=()
cleanup() {
    [ -n "${window:-}" ] && kill "$window" 2>/dev/null || true
    [ -s "$desktop/pid" ] && kill "$(cat "$desktop/pid")" 2>/dev/null || true
    wait 2>/dev/null || true
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
bind() { mkdir -p "$2" && mount --bind "$1" "$2" && mounted+=("$2"); }

cp -a "$base" "$system"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc" && mounted+=("$system/proc")
bind /dev "$system/dev"
bind "$cache/archives" "$system/var/cache/apt/archives"
cp "$package" "$system/tmp/morvane.deb"

# As apt installs it for a user: the package's own dependencies, and nothing it only recommends.
chroot "$system" apt-get update -qq
chroot "$system" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    /tmp/morvane.deb >/dev/null

# morvane-cli converts.
chroot "$system" sh -c 'head -c 524289 /dev/urandom > /tmp/fw.img && head -c 65536 /dev/urandom > /tmp/t72.img'
chroot "$system" morvane-cli to-72 /tmp/fw.img /tmp/t72.img >/dev/null
[ "$(stat -c %s "$system/tmp/fw.img.bin")" -eq 65536 ] || { echo "morvane-cli made no 64 KiB result" >&2; exit 1; }

# The window, on a display of its own shared into the root.
mkdir -p "$desktop"
exec 3>"$desktop/number"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp >"$desktop/xvfb.log" 2>&1 &
echo $! >"$desktop/pid"
exec 3>&-
for _ in $(seq 200); do [ -s "$desktop/number" ] && break; sleep 0.05; done
display=:$(tr -d '[:space:]' <"$desktop/number")
bind /tmp/.X11-unix "$system/tmp/.X11-unix"
chroot "$system" env DISPLAY="$display" HOME=/tmp LANG=C.UTF-8 morvane >"$work/window.log" 2>&1 &
window=$!
sleep 4
if ! kill -0 "$window" 2>/dev/null; then
    echo "morvane did not start in the installed system:" >&2
    cat "$work/window.log" >&2
    exit 1
fi
DISPLAY=$display xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 > "$work/screen.ppm"
cp "$work/screen.ppm" "$cache/last-screen.ppm"  # for a look when the check fails

python3 - "$work/screen.ppm" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
# P6 header: magic, width, height, maximum, each separated by whitespace.
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
at += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[at:]
def rgb(x, y):
    i = 3 * (y * width + x)
    return pixels[i], pixels[i + 1], pixels[i + 2]
# With no window manager the window is undecorated: the box of its background colour (the most
# common one that is not the black screen) is the window, 295 x 213.
from collections import Counter
colours = Counter(rgb(x, y) for y in range(0, height, 2) for x in range(0, width, 2))
colours.pop((0, 0, 0), None)
if not colours:
    sys.exit("no window on the screen")
face = colours.most_common(1)[0][0]
lit = [(x, y) for y in range(height) for x in range(width) if rgb(x, y) == face]
left, top = min(x for x, _ in lit), min(y for _, y in lit)
right, bottom = max(x for x, _ in lit), max(y for _, y in lit)
size = (right - left + 1, bottom - top + 1)
if size != (295, 213):
    sys.exit(f"the window is {size[0]} x {size[1]}, not 295 x 213")
# The longest caption, "Файл с оригинальной прошивкой Январь-7.2 (шаблон)" at (8, 48), must end
# inside the window with room to spare: a face too wide for it runs into the window's edge.
dark = [x for y in range(top + 48, top + 62) for x in range(left, right + 1) if sum(rgb(x, y)) < 200]
if not dark:
    sys.exit("no caption where the template's caption belongs")
if max(dark) - left > 289 or max(dark) - left < 200:
    sys.exit(f"the template's caption ends at x = {max(dark) - left}: cut off or in the wrong face")
print(f"check-deb-package: window {size[0]} x {size[1]}, captions whole")
PY
echo "check-deb-package: $(basename "$package") installs, starts and converts in a minimal Debian 12"
