#!/usr/bin/env python3
"""The README's Speed tables, laid out as the README has them, filled from one
run's figures (the parts' .tsv files in WORK):

    readme.py WORK PROCESSORS [FILE SYSTEM]

Each table or sentence is printed under the words of the README that it
fills; a row whose part did not run shows a dash. Where today's build ran
beside the Tirk under test, a last column gives its figure from the same
session, for the comparison (drop it to paste the README's own layout).
"""
import csv
import os
import sys

WORK = sys.argv[1]
PROCESSORS = sys.argv[2]
FILE_SYSTEM = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3] else "ext4"


def rows(name):
    path = os.path.join(WORK, name)
    if not os.path.exists(path):
        return []
    with open(path, newline="") as f:
        return [r for r in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE)]


def ms(seconds):
    return "—" if seconds is None else f"{seconds * 1000:.1f}"


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def shown(command):
    command = command.replace(WORK + "/", "")
    for cut in (" 2> ", " > "):
        at = command.find(cut)
        if at >= 0 and cut == " > " and "/dev/null 2>&1" in command[at:]:
            continue
        if at >= 0:
            command = command[:at]
    return command


# The before build's medians by (case, command), from before-after.tsv.
BEFORE = {(r[0], r[1]): float(r[8]) for r in rows("before-after.tsv")}


def before_of(case, command):
    return BEFORE.get((case, command))


def table(header, body, left=1):
    """A Markdown table, its first LEFT columns aligned left, the others right;
    nothing without rows. A last column of today's build is left out when
    that build did not run."""
    if not body:
        return
    if header[-1] == "today's build (ms)" and not BEFORE:
        header = header[:-1]
        body = [row[:-1] for row in body]
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" if i < left else "---:" for i in range(len(header))) + "|")
    for row in body:
        print("| " + " | ".join(row) + " |")
    print()


def trees():
    found = {}
    names = []
    for case, command, median, _ in rows("trees-pinned.tsv"):
        if case not in names:
            names.append(case)
        tool = "tirk" if "tirk " in command else "rg"
        key = "all"
        if command.startswith("taskset -c 0-6"):
            key = "7"
        elif command.startswith("taskset -c 0-1"):
            key = "2"
        elif "TIRK_THREADS=1" in command or command.startswith("rg -j1"):
            key = "1"
        found[case, tool, key] = (float(median), command)
    body = []
    for case in names:
        label = "`/usr/include`" if "include" in case else "Python standard library" + case[case.find(" ("):]
        for key, shown_key in (("all", f"all {PROCESSORS}"), ("7", "7"), ("2", "2"),
                               ("1", "1 (`TIRK_THREADS=1`, `rg -j1`)")):
            if (case, "tirk", key) not in found:
                continue
            t, command = found[case, "tirk", key]
            r = found.get((case, "rg", key), (None, ""))[0]
            body.append([label, shown_key, ms(t), ms(r), ratio(t, r), ms(before_of(case, command))])
            label = ""
    if body:
        print("Trees (`trees` part, the table \"Trees: Tirk against ripgrep\"):\n")
    table(["Tree", "Processors", "Tirk (ms)", "ripgrep (ms)", "Tirk ÷ ripgrep", "today's build (ms)"], body, 2)


def spread():
    r = {}
    runs = 0
    for case, command, n, p10, _, p90 in rows("spread.tsv"):
        if "include" in case:
            r[command.split()[0]] = float(p90) / float(p10)
            runs = int(n)
    if "tirk" in r:
        line = (f"Run to run, {runs} runs on `/usr/include`: Tirk's 90th percentile is {r['tirk']:.2f}"
                f" times its 10th (ripgrep's {r.get('rg', 0):.2f})")
        if "tirk-before" in r:
            line += f"; today's build's {r['tirk-before']:.2f}"
        print(f"Spread (`spread` part):\n\n{line}.\n")


def output():
    t = {}
    command = {}
    python = None
    if not rows("output-keyed.tsv"):
        return
    for key, case, c, median, _ in rows("output-keyed.tsv"):
        t[case, key] = float(median)
        command[case, key] = c
        if "Python" in case:
            python = case

    def row(label, input_label, case, first, second):
        if case is None or (case, first) not in t:
            return [label, input_label, "—", "—", "—", "—"]
        a, b = t[case, first], t.get((case, second))
        return [label, input_label, ms(a), ms(b), ratio(a, b), ms(before_of(case, command[case, first]))]

    body = [
        row("every hit of `the`, against `rg -F the`", "1 GiB file", "1 GiB file", "show", "rg-show"),
        row("`-d the '*'` with context lines, against `rg -uuu -F the .`", "`/usr/include`",
            "`/usr/include`", "show", "rg-show"),
        row("", "Python standard library", python, "show", "rg-show"),
        row("pinned to 2 processors, `-d -l`, against `rg -j2`", "`/usr/include`",
            "`/usr/include`", "pinned-2", "rg-pinned-2"),
        row("", "Python standard library", python, "pinned-2", "rg-pinned-2"),
        row("`TIRK_THREADS=64`, `-d -l`, against the default", "`/usr/include`",
            "`/usr/include`", "threads-64", "list"),
        row("", "Python standard library", python, "threads-64", "list"),
        row("the default in a 2-processor CPU quota, against `TIRK_THREADS=2`", "`/usr/include`",
            "`/usr/include`", "quota", "quota-2"),
        row("", "Python standard library", python, "quota", "quota-2"),
        row("one thread, absent target, against `cat big > /dev/null`", "1 GiB file", "1 GiB file",
            "absent-1", "cat"),
        row("every hit of `the` to `/dev/null`, against the same to files", "1 GiB file", "1 GiB file",
            "null", "show"),
    ]
    print("Showing the hits (`output` part, the table \"Showing finds: the goals\"):\n")
    table(["Case", "Input", "Tirk (ms)", "Against (ms)", "Ratio", "today's build (ms)"], body, 2)


def screen():
    v = {r[0]: r[1] for r in rows("screen.tsv")}
    if "tirk" not in v:
        return
    f = {k: float(v[k]) * 1000 for k in ("tirk", "rg", "cat", "tirk-before") if k in v}
    hits = int(v["hits"])
    writes = int(v["one-terminal-writes"])
    body = [
        ["`tirk -d the '*'` against `rg -uuu -F the .` in the same terminal",
         f"{f['tirk'] / f['rg']:.2f} ({f['tirk']:.0f} ms, {f['rg']:.0f} ms)"],
        ["the same against `cat` of the bytes Tirk wrote, in the same terminal",
         f"{f['tirk'] / f['cat']:.2f} ({f['tirk']:.0f} ms, {f['cat']:.0f} ms)"],
        ["standard output on the console's terminal: writes a hit",
         f"{writes / hits:.3f} ({writes:,} writes, {hits:,} hits)"],
        ["one thread, console on a terminal, standard output a file, 200 hits in 20 MB: writes to the terminal",
         f"{v['large-file-writes']}" + (", as found" if int(v["large-file-writes"]) >= 100 else "")],
        ["the bytes of every stream at 1, 4 and 64 threads: apart, one log, one pipe, one terminal",
         "identical" if v["same-bytes"].startswith("0 of") else v["same-bytes"]],
    ]
    if "tirk-before" in f:
        body.append(["(for the comparison) the same against today's build in the same terminal",
                     f"{f['tirk'] / f['tirk-before']:.2f} ({f['tirk']:.0f} ms, {f['tirk-before']:.0f} ms)"])
    print("On a terminal (`screen` part):\n")
    table(["Case", "Measured"], body)


def big():
    found = {}
    for case, command, median, _ in rows("big.tsv"):
        found.setdefault(case, []).append((command, float(median)))

    def pick(case, test):
        for command, median in found.get(case, []):
            if test(command):
                return median, command
        return None, ""

    body = []
    cases = (
            ("1. absent target", "absent target", lambda c: c.startswith("rg -cF"), ""),
            ("6. show finds of the", "show finds of `the`", lambda c: c.startswith("rg -F"), " (`rg -F`)"))
    for case, label, peer, peer_label in cases if found else ():
        t, command = pick(case, lambda c: c.startswith("tirk "))
        one, _ = pick(case, lambda c: "TIRK_THREADS=1" in c)
        r, _ = pick(case, peer)
        body.append([label, ms(t), ms(one), ms(r) + (peer_label if r is not None else ""), ratio(t, r),
                     ms(before_of(case, command))])
    if body:
        print("One file of 1 GiB (`big` part):\n")
        table(["Case", "Tirk (ms)", "Tirk, one thread (ms)", "ripgrep (ms)", "Tirk ÷ ripgrep",
               "today's build (ms)"], body)
    first = {c.split()[0] + (" -l" if " -l " in c else ""): (float(m), c) for _, c, m, _ in rows("first.tsv")}
    if "tirk -l" in first:
        line = (f"with the target in the first line of a 1 GiB file `tirk -l` takes {ms(first['tirk -l'][0])} ms"
                f" (`rg -l` {ms(first.get('rg -l', (None,))[0])} ms, `grep -l` {ms(first.get('grep -l', (None,))[0])} ms)")
        b = before_of("8. -l, hit in the first line", first["tirk -l"][1])
        if b is not None:
            line += f"; today's build {ms(b)} ms"
        print(f"The `first` part: ...{line}.\n")


def read():
    t = {}
    for case, key, median, low, high in rows("read.tsv"):
        t[case, key] = (float(median), float(low), float(high))

    def cell(case, key):
        if (case, key) not in t:
            return "—"
        m, lo, hi = t[case, key]
        return f"{m * 1000:.1f} ({lo * 1000:.1f}-{hi * 1000:.1f})"

    def row(label, case, key, against, show_ratio=True):
        a, b = t.get((case, key)), t.get((case, against))
        r = ratio(a[0], b[0]) if a and b and show_ratio else "—"
        today = "—" if against == key + "-before" else cell(case, key + "-before")
        return [label, cell(case, key), cell(case, against), r, today]

    fs = FILE_SYSTEM
    body = [
        row(f"4 KiB appends, cached, {fs}, against `cat`", "corpus|appended|cached", "one", "cat"),
        row(f"4 MiB writes, cached, {fs}", "corpus|blocks|cached", "one", "cat"),
        row("4 KiB appends, cached, tmpfs", "tmpfs|appended|cached", "one", "cat"),
        row("4 MiB writes, cached, tmpfs", "tmpfs|blocks|cached", "one", "cat"),
        row(f"4 KiB appends, cold, {fs}", "corpus|appended|cold", "one", "cat"),
        row(f"4 MiB writes, cold, {fs}", "corpus|blocks|cold", "one", "cat"),
        row("Python library at one CPU, `-d -l`, against `rg -j1`", "python|one CPU|cached", "one", "rg-one"),
        row("cold cache, Python library `-d -l`, against `rg -uuu -lF`", "python|all|cold", "all", "rg"),
        row("5 GiB with holes, three hits, warm, one thread, against `grep -c`", "holes|5 GiB|warm",
            "one", "grep", False),
        row("the same, all threads", "holes|5 GiB|warm", "all", "grep", False),
        row(f"(new) all threads on 7 processors, 4 MiB writes, cached, {fs}, against today's build",
            "corpus|blocks|cached", "seven", "seven-before"),
        row(f"(new) the same, 4 KiB appends, {fs}", "corpus|appended|cached", "seven", "seven-before"),
        row("(new) the same, 4 MiB writes, tmpfs", "tmpfs|blocks|cached", "seven", "seven-before"),
        row("(new) the same, 4 KiB appends, tmpfs", "tmpfs|appended|cached", "seven", "seven-before"),
    ]
    if not t:
        return
    print("Reading a file (`read` part):\n")
    table(["Case", "Tirk (ms)", "Against (ms)", "Ratio", "today's build (ms)"], body, 3)


def handoffs():
    body = []
    for case, seven, one in rows("handoff-floor.tsv"):
        s, o = float(seven), float(one)
        label = "7 processors ÷ the floor, `/usr/include`" if "include" in case else \
            "the same, Python standard library"
        body.append([label, f"{s / (o / 7):.2f} ({ms(s)} ms; one thread {ms(o)} ms)"])
    pinned = [(float(a), float(b)) for _, a, b in rows("handoff-pinned.tsv")]
    if pinned:
        r = [a / b for a, b in pinned]
        body.append(["pinned to 2 processors, `/usr/include` ÷ `rg -j2`, five sessions",
                     f"{min(r):.2f}-{max(r):.2f} ({ms(min(a for a, _ in pinned))}-{ms(max(a for a, _ in pinned))} ms;"
                     f" `rg -j2` {ms(min(b for _, b in pinned))}-{ms(max(b for _, b in pinned))} ms)"])
    for case, tirk, rg in rows("handoff-memory.tsv"):
        body.append(["peak RSS on one processor, Python library, every hit shown",
                     f"{int(tirk) / 1024:.1f} MiB (ripgrep {int(rg) / 1024:.1f})"])
    for case, runs, median, slowest, stalled in rows("handoff-stall.tsv"):
        build = " (today's build)" if case.endswith("(before)") else ""
        body.append([f"{runs} walks of the Python library on 7 processors{build}: stalled (over 1.5 times the median)",
                     f"{stalled} (median {ms(float(median))} ms, slowest {ms(float(slowest))} ms)"])
    if body:
        print("The hand-offs (`handoffs` part):\n")
        table(["Case", "Measured"], body)


def memory():
    found = {}
    names = []
    threads = []
    for case, _, n, peak, status, same in rows("memory.tsv"):
        if case not in names:
            names.append(case)
        if n not in threads:
            threads.append(n)
        cell = f"{int(peak) / 1024:.1f}" + (f" (status {status})" if status != "0" else "") + \
            (" ≠" if same == "no" else "")
        found[case, n] = cell
    if names:
        print("Peak resident memory (`memory` part):\n")
        table(["Case"] + threads, [[case] + [found.get((case, n), "—") for n in threads] for case in names])


def main():
    print("## The README's Speed section from this run\n")
    print("Each table as the README lays it out, in its order, for the parts that ran.")
    if BEFORE:
        print("The last column, where there is one, is today's build (`tirk-before`) in the same")
        print("session, for the comparison only.")
    print()
    for part in (trees, spread, output, screen, big, read, handoffs, memory):
        part()


main()
