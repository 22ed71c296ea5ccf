#!/usr/bin/env python3
"""Times shell commands in turn: every round runs each command once, the
rounds starting at a different command, so a drift in the machine's load, the
page cache left by one run (written output, dropped pages) or a CPU quota's
period carried from one run to the next falls on every command alike.

    alternate.py --runs N [--warmup N] [--prepare CMD] [--twin TWIN:FIRST]...
                 --csv FILE --json FILE COMMAND...

Each command runs as `sh -c COMMAND` in the current directory, standard
input, output and error on /dev/null unless it redirects them, its exit
status ignored; PREPARE runs before every run, untimed. The time of an empty
`sh -c` is taken off every run, as hyperfine does: the median of 20 empty
runs before the first round and one in every round. A
--twin I:J makes command I (counting from 0) the twin of command J, the same
case on another build: each round runs the two one after the other, each
going first in turn.

The CSV has hyperfine's columns (command, mean, stddev, median, user, system,
min, max; seconds), one row a command in the order given; the JSON holds
{"results": [{"command", "times", "median", "min", "max"}]}. With --twins-to,
a row for each twin is appended to FILE: LABEL, the first command, the runs,
then the first's and the twin's median, fastest, slowest, 10th and 90th
percentile (seconds), tab-separated.
"""
import argparse
import csv
import json
import os
import statistics
import sys
import time

SHELL = "/bin/sh"


def run_once(command, null):
    """Wall seconds, user and system seconds of one `sh -c command`."""
    actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(SHELL, [SHELL, "-c", command], os.environ, file_actions=actions)
    _, _, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    return wall, usage.ru_utime, usage.ru_stime


def shell_cost(runs):
    """The median cost of starting and ending an empty shell, from RUNS."""
    return tuple(statistics.median(r[i] for r in runs) for i in range(3))


def round_order(units, index):
    """The commands' order in round INDEX: the units (a command with its
    twins) starting one place further on than the round before, a unit's
    commands taking turns at going first."""
    start = index % len(units)
    order = []
    for unit in units[start:] + units[:start]:
        turn = index % len(unit)
        order += unit[turn:] + unit[:turn]
    return order


def units_of(count, twins):
    """Each command with its twins after it, from "TWIN:FIRST" pairs."""
    first_of = {}
    for pair in twins:
        twin, first = (int(i) for i in pair.split(":"))
        first_of[twin] = first
    units = {}
    for c in range(count):
        units.setdefault(first_of.get(c, c), []).append(c)
    return list(units.values())


def percentile(times, p):
    """Linear between the two nearest ranks."""
    times = sorted(times)
    k = (len(times) - 1) * p
    low = int(k)
    high = min(low + 1, len(times) - 1)
    return times[low] + (times[high] - times[low]) * (k - low)


def figures(times):
    """Median, fastest, slowest, 10th and 90th percentile."""
    return (statistics.median(times), min(times), max(times),
            percentile(times, 0.1), percentile(times, 0.9))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--prepare", default="")
    parser.add_argument("--twin", action="append", default=[], metavar="TWIN:FIRST")
    parser.add_argument("--label", default="")
    parser.add_argument("--twins-to", metavar="FILE")
    parser.add_argument("--csv", required=True)
    parser.add_argument("--json", required=True)
    parser.add_argument("commands", nargs="+")
    args = parser.parse_args()
    commands = args.commands
    null = os.open(os.devnull, os.O_RDWR)
    empty = [run_once("", null) for _ in range(20)]
    units = units_of(len(commands), args.twin)
    times = [[] for _ in commands]
    user = [[] for _ in commands]
    system = [[] for _ in commands]
    raw = [[] for _ in commands]
    for index in range(args.warmup + args.runs):
        for c in round_order(units, index):
            if args.prepare:
                run_once(args.prepare, null)
            run = run_once(commands[c], null)
            if index >= args.warmup:
                raw[c].append(run)
        empty.append(run_once("", null))
    cost = shell_cost(empty)
    for c in range(len(commands)):
        for wall, u, s in raw[c]:
            times[c].append(max(wall - cost[0], 0.0))
            user[c].append(max(u - cost[1], 0.0))
            system[c].append(max(s - cost[2], 0.0))
    results = []
    with open(args.csv, "w", newline="") as out:
        rows = csv.writer(out)
        rows.writerow(["command", "mean", "stddev", "median", "user", "system", "min", "max"])
        for c, command in enumerate(commands):
            t = times[c]
            rows.writerow([command, statistics.mean(t), statistics.pstdev(t), statistics.median(t),
                           statistics.mean(user[c]), statistics.mean(system[c]), min(t), max(t)])
            results.append({"command": command, "times": t, "median": statistics.median(t),
                            "min": min(t), "max": max(t)})
            print(f"  {statistics.median(t) * 1000:9.1f} ms ({min(t) * 1000:.1f}-{max(t) * 1000:.1f})"
                  f"  {command}", file=sys.stderr)
    with open(args.json, "w") as out:
        json.dump({"results": results}, out)
    if args.twins_to:
        with open(args.twins_to, "a") as out:
            for unit in units:
                for twin in unit[1:]:
                    print(args.label, commands[unit[0]], len(times[twin]),
                          *figures(times[unit[0]]), *figures(times[twin]), sep="\t", file=out)


if __name__ == "__main__":
    main()
