# shellcheck shell=bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: how many rounds each command is timed in, by the 7.2+
# image's size. Enough at every size that a slow round or two cannot move the median: three
# rounds at 1 GiB once showed 2.06–2.30× where fifteen gave 1.04–1.08×. The spread of each
# median is printed beside it.
runs_for() {
    if [ "$1" -le 1048576 ]; then echo "--warmup 5 --runs 40"
    else echo "--warmup 2 --runs 15"; fi
}

# srec_cat is a reference only, and takes a minute a round at 1 GiB: fewer rounds there.
reference_runs_for() {
    if [ "$1" -le 67108864 ]; then runs_for "$1"
    else echo "--warmup 0 --runs 3"; fi
}
