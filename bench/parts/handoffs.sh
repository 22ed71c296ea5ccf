# shellcheck shell=bash
# The hand-offs between the writer and the workers: -d -l on 7 processors
# against the floor (one thread on one processor, divided by 7); pinned to 2
# processors against rg -j2 in several sessions, the range of their ratios;
# and the peak RSS on one processor with every hit shown, against ripgrep.

# handoff_floor_case NAME DIR: -d -l on processors 0-6 and one thread on
# processor 0, in one session; appends "name<TAB>seven<TAB>one" (seconds).
handoff_floor_case() {
    local name=$1 dir=$2
    [ "$(nproc)" -ge 7 ] || return 0
    time_commands "$name" "$dir" "$runs" \
        "taskset -c 0-6 tirk -d -l frog '*' > $work/tirk-7.out" \
        "taskset -c 0 env TIRK_THREADS=1 tirk -d -l frog '*' > $work/tirk-1.out"
    session_medians "$name" >> "$handoff_floor_rows"
}

# handoff_pinned_case NAME DIR: sessions of Tirk and rg -j2 pinned to
# processors 0-1; appends "name<TAB>tirk<TAB>rg" (medians, seconds) a session.
handoff_pinned_case() {
    local name=$1 dir=$2 session
    for session in 1 2 3 4 5; do
        time_commands "$name, session $session" "$dir" "$runs" \
            "taskset -c 0-1 tirk -d -l frog '*' > $work/tirk-2.out" \
            "taskset -c 0-1 rg -j2 -uuu -lF frog . > $work/rg-2.out"
        session_medians "$name" >> "$handoff_pinned_rows"
    done
}

# handoff_stall_case NAME DIR: 100 runs of -d -l on processors 0-6 in one
# session; appends "name<TAB>runs<TAB>median<TAB>slowest<TAB>stalled" (seconds),
# a run stalled where it took more than 1.5 times the median.
handoff_stall_case() {
    local name=$1 dir=$2
    [ "$(nproc)" -ge 7 ] || return 0
    time_commands "$name, 100 walks" "$dir" 100 "taskset -c 0-6 tirk -d -l frog '*' > $work/tirk-s.out"
    python3 - "$name" "$work/session.json" >> "$handoff_stall_rows" <<'PY'
import json, statistics, sys
for result, build in zip(json.load(open(sys.argv[2]))["results"], ("", " (before)")):
    times = result["times"]
    median = statistics.median(times)
    stalled = sum(1 for t in times if t > 1.5 * median)
    print(f"{sys.argv[1]}{build}\t{len(times)}\t{median}\t{max(times)}\t{stalled}")
PY
}

# handoff_memory_case NAME DIR: the largest peak RSS (KiB) of 3 runs of each,
# on processor 0, every hit shown; appends "name<TAB>tirk<TAB>rg".
handoff_memory_case() {
    local name=$1 dir=$2 tirk=0 rg=0 i peak
    for i in 1 2 3; do
        peak=$(cd "$dir" && peak_kib "taskset -c 0 tirk -d frog '*' > $work/tirk-m.out")
        [ "$peak" -le "$tirk" ] || tirk=$peak
        peak=$(cd "$dir" && peak_kib "taskset -c 0 rg -uuu -F frog . > $work/rg-m.out")
        [ "$peak" -le "$rg" ] || rg=$peak
    done
    printf '%s\t%s\t%s\n' "$name" "$tirk" "$rg" >> "$handoff_memory_rows"
}

handoffs_part() {
    handoff_floor_rows=$work/handoff-floor.tsv
    handoff_pinned_rows=$work/handoff-pinned.tsv
    handoff_memory_rows=$work/handoff-memory.tsv
    handoff_stall_rows=$work/handoff-stall.tsv
    : > "$handoff_stall_rows"
    : > "$handoff_floor_rows"
    : > "$handoff_pinned_rows"
    : > "$handoff_memory_rows"
    handoff_floor_case "\`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || handoff_floor_case "Python library" "$python_tree"
    handoff_pinned_case "\`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || handoff_memory_case "Python library" "$python_tree"
    if [ -n "$python_tree" ]; then
        handoff_stall_case "Python library" "$python_tree"
    else
        handoff_stall_case "\`/usr/include\`" /usr/include
    fi
}

print_handoffs() {
    echo "## Hand-offs between the writer and the workers"
    echo
    echo "\`tirk -d -l frog '*'\` on processors 0-6 against the floor, one thread on processor 0"
    echo "divided by 7, median of $runs runs each in one session. Goal: at most 1.6 on"
    echo "\`/usr/include\`, 1.35 on the Python library."
    echo
    echo "| Tree | 7 processors (ms) | one thread, one processor (ms) | 7 ÷ floor | Goal |"
    echo "|---|---:|---:|---:|---|"
    if [ "$(nproc)" -lt 7 ]; then
        echo "| (fewer than 7 processors: not run) | — | — | — | — |"
    fi
    awk -F'\t' '{
        r = $2 / ($3 / 7)
        goal = $1 ~ /include/ ? 1.6 : 1.35
        printf "| %s | %.1f | %.1f | %.2f | ≤ %.2f: %s |\n", $1, $2 * 1000, $3 * 1000, r, goal,
               r <= goal ? "met" : "not met"
    }' "$handoff_floor_rows"
    echo
    echo "Pinned to processors 0-1, \`tirk -d -l frog '*'\` against \`rg -j2 -uuu -lF frog .\`, five"
    echo "sessions of $runs runs each, the ratio of medians in each. Goal: at most 0.7 in every session."
    echo
    echo "| Tree | Tirk (ms), each session | rg -j2 (ms), each session | Tirk ÷ rg, lowest-highest | Goal |"
    echo "|---|---|---|---:|---|"
    awk -F'\t' '
        { name = $1; t = t sep sprintf("%.1f", $2 * 1000); g = g sep sprintf("%.1f", $3 * 1000); sep = ", "
          r = $2 / $3; if (n == 0 || r < lo) lo = r; if (n == 0 || r > hi) hi = r; n++ }
        END { if (n) printf "| %s | %s | %s | %.2f-%.2f | ≤ 0.7 in every session: %s |\n", name, t, g, lo, hi,
                            hi <= 0.7 ? "met" : "not met" }' "$handoff_pinned_rows"
    echo
    echo "Peak RSS on processor 0 with every hit shown (\`tirk -d frog '*'\` against"
    echo "\`rg -uuu -F frog .\`), the largest of 3 runs each. Goal: at most ripgrep's."
    echo
    echo "| Tree | Tirk (MiB) | ripgrep (MiB) | Goal |"
    echo "|---|---:|---:|---|"
    awk -F'\t' '{ printf "| %s | %.1f | %.1f | %s |\n", $1, $2 / 1024, $3 / 1024,
                  $2 <= $3 ? "met" : "not met" }' "$handoff_memory_rows"
    echo
    echo "Runs that stall: \`tirk -d -l frog '*'\` on processors 0-6, 100 runs in one session;"
    echo "a run stalled where it took more than 1.5 times the median."
    echo
    echo "| Tree | Runs | Median (ms) | Slowest (ms) | Stalled |"
    echo "|---|---:|---:|---:|---:|"
    if [ "$(nproc)" -lt 7 ]; then
        echo "| (fewer than 7 processors: not run) | — | — | — | — |"
    fi
    awk -F'\t' '{ printf "| %s | %d | %.1f | %.1f | %d |\n", $1, $2, $3 * 1000, $4 * 1000, $5 }' \
        "$handoff_stall_rows"
}
