#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds and runs the test suites; exits non-zero on any failure. Usage: ./test.sh [PART...]
# with no part meaning all of them, in this order:
#   default     the library, the CLI and the window
#   vm          the CLI in a virtual machine on Debian's own kernel: its vfat, exfat, ext4, xfs
#               and btrfs, disks that fail or are pulled out, power cuts
#   sanitize    the same suites with AddressSanitizer and UndefinedBehaviorSanitizer
#   windows     the library, the CLI and the native window cross-built with mingw-w64, run
#               under Wine (the window on Xvfb), and the portable zip
#   windows32   the same built for 32-bit Windows: its programs checked to load on Windows 7
#               and its zip (Debian 12's Wine is 64-bit only: wine10 runs its test programs)
#   linux32     the library and the CLI built for 32-bit x86 and their tests run, as 32-bit
#               Windows would compute (under qemu-user where the kernel runs no 32-bit program)
#   wine10      both Windows builds' test programs under Wine 10 (Debian 13's, 64- and 32-bit)
#               in a minimal Debian 13 root (needs root)
#   fuzz        the libFuzzer targets: their corpora replayed, then a bounded run each
#   user        default, windows and windows32 again as a contributor runs them: a throwaway
#               ordinary user, LANG=ru_RU.UTF-8, umask 0002 (needs root to make the user)
#   package     the .deb installed into a minimal Debian 12 and 13 (into 12 only when built on
#               12), its window and CLI tried there (needs root)
#   debian13    the default suites built and run in a minimal Debian 13 root (needs root)
# Every part asked for runs, whatever an earlier one did; the closing summary names every test
# that could not run here, and why, and last the parts that failed (the exit code is then 1).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
gui=${MORVANE_BUILD_GUI:-ON}

all=(default vm sanitize windows windows32 linux32 wine10 fuzz user package debian13)
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=("${all[@]}")
for part in "${parts[@]}"; do
    case " ${all[*]} " in
    *" $part "*) ;;
    *) echo "usage: $0 [PART...], where a PART is one of: ${all[*]}" >&2; exit 2 ;;
    esac
done
# The package holds the window: without it, the package part is left out, and said so.
left_out=
if [ "$gui" != "ON" ] && [[ " ${parts[*]} " == *" package "* ]]; then
    parts=("${parts[@]/package/}")
    read -r -a parts <<<"${parts[*]}"
    left_out="package: left out, the package holds the window, which MORVANE_BUILD_GUI=$gui leaves out"
fi

sets=(test)
# The package check, Wine 10 and the Debian 13 suites run only as root (each in a chroot), and
# so does the run as a throwaway user; for anyone else their tools would go unused.
case " ${parts[*]} " in
*" package "* | *" wine10 "* | *" debian13 "*) [ "$(id -u)" -ne 0 ] || sets+=(package) ;;
esac
case " ${parts[*]} " in
*" user "*) [ "$(id -u)" -ne 0 ] || sets+=(user) ;;
esac
scripts/install-deps.sh "${sets[@]}"

# What each part has to say in the closing summary, a line each; parts run in subshells.
summary=$(mktemp)
[ -z "$left_out" ] || echo "$left_out" >>"$summary"

# The names of the tests that failed, "PART: TEST" a line, for the closing line.
failures=$(mktemp)
trap 'rm -f "$summary" "$failures"' EXIT

build_and_test() {
    local preset=$1 options=()
    # The fuzz and linux32 presets build no window whatever the setting.
    case "$preset" in fuzz | linux32) ;; *) options=(-DMORVANE_BUILD_GUI="$gui") ;; esac
    echo "=== $preset"
    cmake --preset "$preset" "${options[@]}"
    cmake --build --preset "$preset" --parallel "$jobs"
    local temporary=build/$preset/Testing/Temporary status=0
    rm -f "$temporary/LastTestsFailed.log"
    ctest --preset "$preset" --parallel "$jobs" --output-on-failure || status=$?
    # CTest lists what failed as "NUMBER:NAME".
    if [ -f "$temporary/LastTestsFailed.log" ]; then
        sed "s/^[0-9]*:/$preset: /" "$temporary/LastTestsFailed.log" >>"$failures"
    fi
    # Each test's output is in CTest's log; GoogleTest gives a skip's reason on the line after
    # "file:line: Skipped". A reason that many tests give is said once, with how many.
    local skipped log=$temporary/LastTest.log
    if [ -f "$log" ]; then
        skipped=$(awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
                       reason { print name "\t" $0; reason = 0 }
                       /: Skipped$/ { reason = 1 }' "$log")
        if [ -n "$skipped" ]; then
            {
                echo "$preset: $(wc -l <<<"$skipped") skipped here"
                awk -F '\t' '{ count[$2]++; name[$2] = $1; if (!($2 in first)) { first[$2] = NR; order[NR] = $2 } }
                    END {
                        for (i = 1; i <= NR; i++) if (i in order) {
                            r = order[i]
                            if (count[r] > 1) print "    " count[r] " tests: " r
                            else print "    " name[r] ": " r
                        }
                    }' <<<"$skipped"
            } >>"$summary"
        fi
    fi
    return "$status"
}

# PART SCRIPT WHY: a part that runs as root alone (in a chroot, or as a user it makes); for
# anyone else the summary names it with why it could not run.
root_part() {
    echo "=== $1"
    if [ "$(id -u)" -ne 0 ]; then
        echo "$1: skipped, $3, which needs root" >>"$summary"
        return 0
    fi
    local status=0
    MORVANE_SUMMARY="$summary" MORVANE_BUILD_GUI="$gui" "$2" || status=$?
    # 77: the script found it could not run here, and said why.
    if [ "$status" -eq 77 ]; then
        echo "$1: skipped by $2" >>"$summary"
        return 0
    fi
    return "$status"
}

# The CLI of the default build, in a virtual machine (tests/vm/vm.sh); the failed cases go to
# the closing line as tests do.
vm_part() {
    echo "=== vm"
    cmake --preset default -DMORVANE_BUILD_GUI="$gui" >/dev/null
    cmake --build --preset default --parallel "$jobs" --target morvane-cli log_replay byte_mix
    MORVANE_SUMMARY="$summary" MORVANE_FAILURES="$failures" tests/vm/vm.sh build/default/bin/morvane-cli
}

run_part() {
    case "$1" in
    vm) vm_part ;;
    package) root_part package scripts/check-deb-package.sh "the package check installs into a chroot" ;;
    debian13) root_part debian13 scripts/check-debian13-suites.sh "the Debian 13 suites run in a chroot" ;;
    wine10) root_part wine10 scripts/check-wine10.sh "Wine 10 runs in a Debian 13 chroot" ;;
    user) root_part user scripts/check-as-user.sh "the run as a throwaway user makes that user" ;;
    *) build_and_test "$1" ;;
    esac
}

failed=()
for part in "${parts[@]}"; do
    # Not in an if: there a subshell would run with errexit off.
    set +e
    (set -e; run_part "$part")
    status=$?
    set -e
    [ "$status" -eq 0 ] || failed+=("$part")
done

if [ ${#failed[@]} -gt 0 ]; then
    named=()
    for part in "${failed[@]}"; do
        tests=$(sed -n "s/^$part: //p" "$failures" | paste -sd, | sed 's/,/, /g')
        named+=("$part${tests:+ ($tests)}")
    done
    echo "=== failed: $(IFS=';'; echo "${named[*]}" | sed 's/;/; /g') (of ${parts[*]})" >>"$summary"
else
    echo "=== all passed: ${parts[*]:-no part left to run}" >>"$summary"
fi
cat "$summary"
# A run inside another (the run as an ordinary user) hands its summary out.
[ -z "${MORVANE_SUMMARY_OUT:-}" ] || cp "$summary" "$MORVANE_SUMMARY_OUT"
[ ${#failed[@]} -eq 0 ]
