#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Times commands in interleaved rounds: each round runs every command once, in an order of its
own, so that what one command leaves behind (a file system's state, a cache, the machine
growing slower) weighs on all of them alike, and the i-th time of each command comes from the
same round. Usage, hyperfine's own where it can be:
  interleaved.py --warmup W --runs N [--prepare COMMAND] --export-json OUT.json
                 -n NAME COMMAND [-n NAME COMMAND]...
OUT.json is as hyperfine writes it ({"results": [{"command", "median", "times"}]}), the times in
round order. A command with no shell syntax in it is started with posix_spawn and timed to its
exit; one with shell syntax is run by bash, and the median time of an empty bash, started in
every round too, is taken off its times, as hyperfine does. Standard output goes to /dev/null;
a command that fails stops the run. --prepare runs before each timed command, untimed."""
import argparse
import json
import os
import random
import shlex
import shutil
import statistics
import sys
import time

SHELL_SYNTAX = set("&|;<>$`()")
EMPTY_SHELL = ["/bin/bash", "-c", ":"]


def argv_of(command):
    if SHELL_SYNTAX & set(command):
        return ["/bin/bash", "-c", command]
    words = shlex.split(command)
    program = shutil.which(words[0])
    if program is None:
        sys.exit(f"{words[0]}: not found")
    return [program] + words[1:]


def timed(argv):
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=quiet)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{shlex.join(argv)} failed")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--warmup", type=int, default=0)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--prepare")
    parser.add_argument("--export-json", required=True)
    parser.add_argument("-n", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    arguments = parser.parse_args()
    commands = {name: argv_of(command) for name, command in arguments.n}
    shelled = [name for name, argv in commands.items() if argv[:2] == EMPTY_SHELL[:2]]
    runs = dict(commands)
    if shelled:
        runs[EMPTY_SHELL[2]] = EMPTY_SHELL
    times = {name: [] for name in runs}
    order = list(runs)
    shuffled = random.Random(len(order) * 1000 + arguments.runs)  # the same orders on every run
    prepare = argv_of(arguments.prepare) if arguments.prepare else None

    def prepared_and_timed(name):
        if prepare:
            timed(prepare)
        return timed(runs[name])

    for index in range(arguments.warmup + arguments.runs):
        shuffled.shuffle(order)
        got = {name: prepared_and_timed(name) for name in order}
        if index >= arguments.warmup:
            for name in runs:
                times[name].append(got[name])
    if shelled:
        shell_start = statistics.median(times.pop(EMPTY_SHELL[2]))
        for name in shelled:
            times[name] = [max(value - shell_start, 0.0) for value in times[name]]
    results = [{"command": name, "median": statistics.median(values), "times": values}
               for name, values in times.items()]
    with open(arguments.export_json, "w") as written:
        json.dump({"results": results}, written)


if __name__ == "__main__":
    main()
