# shellcheck shell=bash
# The trees: /usr/include and the Python library tree, Tirk against ripgrep
# under the same processors and every peer listing a common identifier.

# tree_case NAME DIR TARGET: every tool lists the files under DIR that hold
# TARGET; the peers with all their threads, on one, and ripgrep sorted by path
# (which it does on one thread) for the order Tirk keeps on all of them.
tree_case() {
    local name=$1 dir=$2 target=$3
    time_case "$name" "$dir" \
        "tirk -d -l $target '*' > $work/tirk.out" \
        "env TIRK_THREADS=1 tirk -d -l $target '*' > $work/tirk-1.out" \
        "rg -uuu -lF $target . > $work/rg-threads.out" \
        "rg -uuu -lF --sort path $target . > $work/rg-sorted.out" \
        "rg -j1 -uuu -lF $target . > $work/rg.out" \
        "grep -rlF $target . > $work/grep.out" \
        "ugrep -J1 -rlF $target . > $work/ugrep.out"
}

# pinned_case NAME DIR: Tirk and ripgrep list the files holding frog (a few
# or none) on every processor, pinned to 7 and to 2, and on one thread; in one
# session, so a change in the machine's load falls on both.
pinned_case() {
    local name=$1 dir=$2
    local tirk="tirk -d -l frog '*'" rg="rg -uuu -lF frog ."
    local commands=("$tirk > $work/tirk.out" "$rg > $work/rg.out")
    local pin
    for pin in 0-6 0-1; do
        [ "$(nproc)" -ge $((${pin#0-} + 1)) ] || continue
        commands+=("taskset -c $pin $tirk > $work/tirk-$pin.out"
                   "taskset -c $pin $rg > $work/rg-$pin.out")
    done
    commands+=("env TIRK_THREADS=1 $tirk > $work/tirk-1.out"
               "rg -j1 -uuu -lF frog . > $work/rg-1.out")
    time_case "$name" "$dir" "${commands[@]}"
}

trees_part() {
    results=$work/trees-pinned.tsv
    : > "$results"
    pinned_case "7a. \`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || pinned_case "7b. Python library tree ($python_files files)" "$python_tree"
    results=$work/trees-peers.tsv
    : > "$results"
    tree_case "5a. /usr/include tree" /usr/include _GLIBCXX_NOEXCEPT
    [ -z "$python_tree" ] || tree_case "5b. Python library tree ($python_files files)" "$python_tree" getLogger
}

print_trees() {
    echo "## Trees: Tirk against ripgrep under the same processors"
    echo
    echo "\`tirk -d -l frog '*'\` against \`rg -uuu -lF frog .\`, run in the tree's top, median of $runs runs."
    echo "Goal: Tirk ÷ ripgrep at most 0.6 on all processors; on 7 and 2 processors and on"
    echo "one thread, no slower than before."
    echo
    echo "| Tree | Processors | Tirk (ms) | ripgrep (ms) | Tirk ÷ ripgrep | Goal | Tirk's peak RSS (MiB) |"
    echo "|---|---|---:|---:|---:|---|---:|"
    awk -F'\t' -v all="$(nproc)" '
        function row(label, key, goal, met) {
            if (!((name, "tirk", key) in t)) return
            r = t[name, "tirk", key] / t[name, "rg", key]
            met = goal == "" ? "—" : (r <= goal ? "≤ " goal ": met" : "≤ " goal ": not met")
            printf "| %s | %s | %.1f | %.1f | %.2f | %s | %.1f |\n", shown_name, label,
                   t[name, "tirk", key] * 1000, t[name, "rg", key] * 1000, r, met,
                   peak[name, key] / 1024
            shown_name = ""
        }
        function flush() {
            if (name == "") return
            shown_name = name
            row("all " all, "all", 0.6)
            row("7 (`taskset -c 0-6`)", "0-6", "")
            row("2 (`taskset -c 0-1`)", "0-1", "")
            row("1 (`TIRK_THREADS=1`; `rg -j1`)", "1", "")
        }
        $1 != name { flush(); name = $1 }
        {
            tool = $2 ~ /tirk / ? "tirk" : "rg"
            key = "all"
            if ($2 ~ /^taskset -c 0-6/) key = "0-6"
            else if ($2 ~ /^taskset -c 0-1/) key = "0-1"
            else if ($2 ~ /TIRK_THREADS=1|^rg -j1/) key = "1"
            t[name, tool, key] = $3
            if (tool == "tirk") peak[name, key] = $4
        }
        END { flush() }' "$work/trees-pinned.tsv"
    echo
    echo "Every peer listing the files that hold a common identifier (\`_GLIBCXX_NOEXCEPT\`,"
    echo "\`getLogger\`); the full table below has every tool's time:"
    print_goals "$work/trees-peers.tsv"
    cat <<'EOF'

Notes on the trees:
- Every tool lists the files holding the target and none follows links to
  directories; Tirk leaves hidden directories out, the peers (`rg -uuu`,
  `grep -r`) search them. The peers stop reading a file at its first match.
- `rg -uuu -lF` uses all its threads and lists in whatever order they finish;
  `rg --sort path` keeps an order, on one thread; `ugrep -J1` and `rg -j1` are
  single-threaded. Tirk lists in the walk's order on all its threads.
- `taskset -c 0-6` and `taskset -c 0-1` pin both tools to the same processors;
  both take their default thread count from the processors they may run on.
  The machine may be shared: other work on those processors slows both alike.
EOF
}

