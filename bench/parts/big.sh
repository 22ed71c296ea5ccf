# shellcheck shell=bash
# The 1 GiB file: -l with and without hits, -i, and show finds.

# The single-file cases: Tirk lists the file (reading it whole, through every
# hit); each peer counts the matching lines, which also reads the whole file.
file_cases() {
    local case_name target i
    while IFS='|' read -r case_name target i; do
        i=${i:+$i }
        time_case "$case_name" bench/corpus \
            "tirk $i-l $target big > $work/tirk.out" \
            "env TIRK_THREADS=1 tirk $i-l $target big > $work/tirk-1.out" \
            "grep $i-cF $target big > $work/grep.out" \
            "rg $i-cF $target big > $work/rg.out" \
            "rg $i-cF --no-mmap $target big > $work/rg-no-mmap.out" \
            "ugrep $i-cF $target big > $work/ugrep.out" \
            "cat big > /dev/null"
    done <<'EOF'
1. absent target|ZQXJKV|
2. 17-byte identifier|_GLIBCXX_NOEXCEPT|
3. short, common last byte|the|
4a. case 2 with -i|_GLIBCXX_NOEXCEPT|-i
4b. case 3 with -i|the|-i
EOF
}

# Show finds: every context line written. Tirk's console is its standard
# error, here a file.
show_case() {
    time_case "6. show finds of the" bench/corpus \
        "tirk the big > $work/tirk.out 2> $work/tirk.console" \
        "env TIRK_THREADS=1 tirk the big > $work/tirk-1.out 2> $work/tirk-1.console" \
        "rg -F the big > $work/rg.out" \
        "grep -F the big > $work/grep.out" \
        "ugrep -F the big > $work/ugrep.out"
}

big_part() {
    results=$work/big.tsv
    : > "$results"
    write_gib bench/corpus/big
    file_cases
    show_case
}

print_big() {
    echo "## The 1 GiB file"
    echo
    echo "Median of $runs runs. Goal: no slower than before."
    print_goals "$work/big.tsv"
    cat <<'EOF'

Notes on the 1 GiB file:
- `tirk -l` stops reading a file at its first hit. In cases 2 to 4 the target
  is in the file's first buffer, so Tirk reads that buffer and stops, while
  the peers count matching lines with `-c`, which reads the whole file: those
  rows show only that `-l` stops early, not a search of the same bytes. Cases 1
  (no hit) and 6 (every hit shown) read the whole file in every tool. Tirk
  searches a large file in chunks on all its threads; ripgrep and grep search
  one file on one.
- `rg -cF` maps the file into memory (its peak RSS is the file's size) and
  never copies it; `rg --no-mmap` reads through a buffer, as Tirk does with its
  one 62 KiB buffer. `cat big > /dev/null` is the cost of reading the file.
- Show finds (case 6): Tirk writes a header and a line break per hit on
  standard output and each hit's context line to its console, standard
  error, here a file. `rg -F` and `grep -F` print every matching line.
EOF
}

