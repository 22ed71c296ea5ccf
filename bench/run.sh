#!/usr/bin/env bash
# Times Tirk against GNU grep, ripgrep and ugrep on literal search and prints
# Markdown tables: the median of every tool in each case, Tirk's time divided
# by ripgrep's under the same processors, the run-to-run spread, and Tirk's
# peak resident memory at several thread counts, each beside its goal.
#
#   bash bench/run.sh
#
# Settings, all optional:
#   TIRK_BENCH_ONLY=trees,spread,big,first,memory,micro
#                              the parts to run (default: all of them)
#   TIRK_BENCH_BINARY=path     time this binary instead of building Tirk
#   TIRK_BENCH_RUNS=n          timed runs per command (default 10)
#   TIRK_BENCH_SPREAD_RUNS=n   runs per command for the spread (default 30)
#   TIRK_BENCH_MEMORY_RUNS=n   runs per thread count for peak memory, the
#                              largest kept (default 3)
#   TIRK_BENCH_PYTHON_TREE=dir the Python library tree (default: the library
#                              of the python3 on PATH)
#
# The parts:
#   trees   /usr/include and the Python library tree: Tirk against ripgrep on
#           all processors, pinned to 7 and to 2 (taskset), and on one thread;
#           and every peer listing the files that hold a common identifier
#   spread  the 10th and 90th percentile of 30 runs on each tree
#   big     the 1 GiB file: -l with and without hits, -i, and show finds
#   first   -l on a 1 GiB file whose first line holds the target
#   memory  Tirk's peak RSS at 1, 3, 4, 16 and 64 threads: many files of
#           300 KB, dense hits, a deep tree, a directory of 1,000,000 files,
#           /usr/include
#   micro   the matcher's microbenchmarks (only with the Release build)
#
# Unless TIRK_BENCH_BINARY is set, it builds Tirk in Release (build-release/).
# It installs missing peers from the distribution's packages and makes its
# corpus under bench/corpus/ (git-ignored): the 1 GiB files are written afresh
# at every run, the memory corpus is made once and kept. The files are read
# once before timing, so the figures are for cached files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${TIRK_BENCH_RUNS:-10}
spread_runs=${TIRK_BENCH_SPREAD_RUNS:-30}
memory_runs=${TIRK_BENCH_MEMORY_RUNS:-3}
all_parts=trees,spread,big,first,memory,micro
parts=${TIRK_BENCH_ONLY:-$all_parts}
memory_threads=(1 3 4 16 64)
export LC_ALL=C  # every tool compares bytes, as Tirk does

# 46267 as 46,267 (the C locale groups no digits).
with_commas() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

wants() { [[ ",$parts," == *",$1,"* ]]; }

check_parts() {
    local part
    for part in ${parts//,/ }; do
        if [[ ",$all_parts," != *",$part,"* ]]; then
            echo "TIRK_BENCH_ONLY: unknown part '$part' (the parts: $all_parts)" >&2
            exit 2
        fi
    done
}

install_missing() {
    local need=()
    command -v rg >/dev/null 2>&1 || need+=(ripgrep)
    command -v ugrep >/dev/null 2>&1 || need+=(ugrep)
    command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
    command -v python3 >/dev/null 2>&1 || need+=(python3)
    command -v setsid >/dev/null 2>&1 || need+=(util-linux)
    command -v taskset >/dev/null 2>&1 || need+=(util-linux)
    [ -x /usr/bin/time ] || need+=(time)
    if [ -z "${TIRK_BENCH_BINARY:-}" ]; then
        command -v cmake >/dev/null 2>&1 || need+=(cmake)
        command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
        [ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    fi
    [ ${#need[@]} -eq 0 ] && return
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "installing: ${need[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${need[@]}" >&2
}

build_tirk() {
    cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DTIRK_TESTS=OFF -DTIRK_BENCH=ON >&2
    cmake --build build-release -j 8 >&2
}

# The commands name the Tirk under test as plain tirk: a link to it in a
# directory put first on PATH.
setup_tirk() {
    if [ -n "${TIRK_BENCH_BINARY:-}" ]; then
        tirk_binary=$(realpath "$TIRK_BENCH_BINARY")
        if [ ! -x "$tirk_binary" ]; then
            echo "TIRK_BENCH_BINARY: $TIRK_BENCH_BINARY is not an executable file" >&2
            exit 2
        fi
        tirk_label="\`$tirk_binary\` (TIRK_BENCH_BINARY)"
    else
        build_tirk
        tirk_binary=$root/build-release/tirk
        tirk_label="$(git describe --always --dirty 2>/dev/null || echo unknown) (Release build)"
    fi
    mkdir -p "$work/bin"
    ln -s "$tirk_binary" "$work/bin/tirk"
    export PATH="$work/bin:$PATH"
}

# The Python standard library tree: TIRK_BENCH_PYTHON_TREE, or the library of
# the python3 on PATH (some 46,000 files under pyenv with its site-packages, a
# few thousand in a distribution's); empty when there is none.
find_python_tree() {
    python_tree=${TIRK_BENCH_PYTHON_TREE:-}
    if [ -z "$python_tree" ] && command -v python3 >/dev/null 2>&1; then
        python_tree=$(python3 -c 'import os; print(os.path.dirname(os.__file__))' 2>/dev/null || true)
    fi
    [ -d "$python_tree" ] || python_tree=
    python_files=
    [ -z "$python_tree" ] || python_files=$(with_commas "$(find "$python_tree" -type f | wc -l)")
}

# The concatenated headers, remade when /usr/include changes size: the text
# of the 1 GiB files, the many files' contents and the microbenchmarks' spans.
make_headers() {
    mkdir -p bench/corpus
    headers=bench/corpus/headers.txt
    local want
    want=$(find /usr/include -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    if [ "$(stat -c %s "$headers" 2>/dev/null || echo 0)" != "$want" ]; then
        echo "making the concatenated headers" >&2
        find /usr/include -type f -print0 | sort -z | xargs -0 cat > "$headers"
    fi
}

# write_gib FILE [FIRST LINE]: 1 GiB of the headers repeated, after the first
# line if one is given. Written afresh at every run, in large writes: how a
# file's pages sit in the page cache (left by small writes, or split up over
# hours) changes the cost of reading it by half, for every tool alike.
write_gib() {
    local file=$1
    rm -f "$file"
    { [ $# -lt 2 ] || printf '%s\n' "$2"; while cat "$headers"; do :; done; } 2>/dev/null |
        dd of="$file" bs=4M count=256 iflag=fullblock status=none || true
    sync "$file"  # no write-back of it during the timing
    cat "$file" > /dev/null  # into the page cache
}

warm_trees() {
    grep -rlF warm-the-cache /usr/include ${python_tree:+"$python_tree"} > /dev/null || true
}

# Peak resident set size in KiB of one run of a shell command.
peak_kib() {
    { /usr/bin/time -v sh -c "exec $1" 2>&1 >/dev/null || true; } |
        awk -F': ' '/Maximum resident/ { print $2 }'
}

# time_case NAME DIR COMMAND...: times the commands in DIR with hyperfine, in
# one session, and appends "name<TAB>command<TAB>median seconds<TAB>peak KiB"
# rows to $results.
time_case() {
    local name=$1 dir=$2
    shift 2
    local csv=$work/case.csv
    # Old outputs are removed before each run: truncating them would be timed.
    (cd "$dir" && hyperfine --style basic --warmup 2 --runs "$runs" --ignore-failure \
        --prepare "rm -f $work/*.out $work/*.console" --export-csv "$csv" "$@" >&2)
    local i=0 command median
    for command in "$@"; do
        i=$((i + 1))
        # The median is the fifth field from the end of each row.
        median=$(awk -F, -v row=$((i + 1)) 'NR == row { print $(NF - 4) }' "$csv")
        local peak
        peak=$(cd "$dir" && peak_kib "$command")
        printf '%s\t%s\t%s\t%s\n' "$name" "$command" "$median" "$peak" >> "$results"
    done
}

# ---------------------------------------------------------------- trees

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
# hyperfine session, so a change in the machine's load falls on both.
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

# ---------------------------------------------------------------- spread

spread_part() {
    spread_rows=$work/spread.tsv
    : > "$spread_rows"
    spread_case "\`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || spread_case "Python library tree ($python_files files)" "$python_tree"
}

# spread_case NAME DIR: $spread_runs runs of Tirk and of ripgrep in DIR; appends
# "name<TAB>command<TAB>runs<TAB>p10<TAB>median<TAB>p90" rows (seconds).
spread_case() {
    local name=$1 dir=$2 json=$work/spread.json
    (cd "$dir" && hyperfine --style basic --warmup 2 --runs "$spread_runs" --ignore-failure \
        --prepare "rm -f $work/*.out" --export-json "$json" \
        "tirk -d -l frog '*' > $work/tirk.out" "rg -uuu -lF frog . > $work/rg.out" >&2)
    python3 - "$json" "$name" >> "$spread_rows" <<'EOF'
import json, sys

def percentile(times, p):
    # Linear between the two nearest ranks.
    times = sorted(times)
    k = (len(times) - 1) * p
    low = int(k)
    high = min(low + 1, len(times) - 1)
    return times[low] + (times[high] - times[low]) * (k - low)

for result in json.load(open(sys.argv[1]))["results"]:
    times = result["times"]
    print(sys.argv[2], result["command"], len(times),
          *(percentile(times, p) for p in (0.1, 0.5, 0.9)), sep="\t")
EOF
}

print_spread() {
    echo "## Run-to-run spread"
    echo
    echo "The same commands as the trees' first row, $spread_runs runs each after 2 warm-up runs;"
    echo "percentiles are linear between the nearest runs. Goal: Tirk's 90th percentile over its"
    echo "10th at most 1.3 on \`/usr/include\`."
    echo
    echo "| Tree | Command | Runs | 10th percentile (ms) | Median (ms) | 90th percentile (ms) | 90th ÷ 10th | Goal |"
    echo "|---|---|---:|---:|---:|---:|---:|---|"
    awk -F'\t' -v work="$work/" '
        {
            c = $2; gsub(work, "", c); gsub(/ > [^ ]*$/, "", c)
            r = $6 / $4
            goal = "—"
            if ($1 ~ /usr\/include/ && c ~ /^tirk /) goal = r <= 1.3 ? "≤ 1.3: met" : "≤ 1.3: not met"
            printf "| %s | `%s` | %d | %.1f | %.1f | %.1f | %.2f | %s |\n",
                   $1 != last ? $1 : "", c, $3, $4 * 1000, $5 * 1000, $6 * 1000, r, goal
            last = $1
        }' "$spread_rows"
}

# ---------------------------------------------------------------- the 1 GiB file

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

# Show finds: every context line written. Without a controlling terminal
# (setsid) Tirk's console is its standard error, here a file.
show_case() {
    time_case "6. show finds of the" bench/corpus \
        "setsid -w tirk the big > $work/tirk.out 2> $work/tirk.console" \
        "setsid -w env TIRK_THREADS=1 tirk the big > $work/tirk-1.out 2> $work/tirk-1.console" \
        "setsid -w rg -F the big > $work/rg.out" \
        "setsid -w grep -F the big > $work/grep.out" \
        "setsid -w ugrep -F the big > $work/ugrep.out"
}

big_part() {
    results=$work/big.tsv
    : > "$results"
    write_gib bench/corpus/big
    file_cases
    show_case
}

# Per case: Tirk on every core against itself on one thread, against ripgrep on
# all its threads (rg -cF maps a single file) and against cat.
print_goals() {
    echo
    echo "| Case | Tirk (ms) | Tirk, one thread (ms) | ripgrep, all threads (ms) | Tirk ÷ ripgrep | Tirk ÷ cat | Tirk's peak RSS (MiB) |"
    echo "|---|---:|---:|---:|---:|---:|---:|"
    awk -F'\t' '
        function shown(ms) { return ms > 0 ? sprintf("%.1f", ms * 1000) : "—" }
        function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "—" }
        function flush() {
            if (name == "") return
            printf "| %s | %.1f | %s | %s | %s | %s | %.1f |\n", name, t * 1000, shown(one),
                   shown(rg), ratio(t, rg), ratio(t, cat), peak / 1024
        }
        $1 != name { flush(); name = $1; t = $3; peak = $4; one = 0; rg = 0; cat = 0; next }
        $2 ~ /TIRK_THREADS=1 tirk/ { one = $3; next }
        $2 ~ /^cat / { cat = $3; next }
        $2 ~ /^rg -uuu -lF [^-]/ || $2 ~ /^rg (-i )?-cF [^-]/ || $2 ~ /^setsid -w rg -F / { rg = $3; next }
        END { flush() }' "$1"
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
  standard output and each hit's context line to its console; run without a
  controlling terminal (`setsid -w`) the console is standard error, here a
  file. `rg -F` and `grep -F` print every matching line. All run under
  `setsid -w`.
EOF
}

# ---------------------------------------------------------------- first line

first_part() {
    results=$work/first.tsv
    : > "$results"
    write_gib bench/corpus/first ZQXJKV
    time_case "8. -l, hit in the first line" bench/corpus \
        "tirk -l ZQXJKV first > $work/tirk.out" \
        "env TIRK_THREADS=1 tirk -l ZQXJKV first > $work/tirk-1.out" \
        "rg -l -F ZQXJKV first > $work/rg.out" \
        "grep -l -F ZQXJKV first > $work/grep.out" \
        "ugrep -l -F ZQXJKV first > $work/ugrep.out"
}

print_first() {
    echo "## \`-l\` with a hit in the first line of a 1 GiB file"
    echo
    echo "The 1 GiB file \`first\`: a line \`ZQXJKV\`, then the headers repeated, in which the"
    echo "target does not occur. Median of $runs runs. Goal: Tirk no slower than \`rg -l\`."
    echo
    echo "| Command | Median (ms) | ÷ \`rg -l\` | Peak RSS (MiB) |"
    echo "|---|---:|---:|---:|"
    awk -F'\t' -v work="$work/" '
        { c[NR] = $2; gsub(work, "", c[NR]); gsub(/ > [^ ]*$/, "", c[NR]); t[NR] = $3; p[NR] = $4
          if ($2 ~ /^rg -l/) rg = $3 }
        END { for (i = 1; i <= NR; i++)
                  printf "| `%s` | %.1f | %.2f | %.1f |\n", c[i], t[i] * 1000, t[i] / rg, p[i] / 1024 }' \
        "$work/first.tsv"
    awk -F'\t' '
        $2 ~ /^tirk / { tirk = $3 } $2 ~ /^rg -l/ { rg = $3 }
        END { printf "\nTirk ÷ `rg -l`: %.2f (goal ≤ 1: %s).\n", tirk / rg, tirk <= rg ? "met" : "not met" }' \
        "$work/first.tsv"
}

# ---------------------------------------------------------------- memory

many_count=22000
many_size=300000

# 22,000 files of 300 KB (a slice of the headers) in 22 directories of 1,000,
# fewer when the disk is short: made once, kept with a note of its shape.
make_many() {
    local shape done=bench/corpus/many.done
    if [ -e "$done" ]; then
        read -r many_count many_size < "$done"
        return
    fi
    rm -rf bench/corpus/many
    local avail spare=$((4 * 1024 * 1024 * 1024))
    avail=$(df -B1 --output=avail bench/corpus | tail -n 1)
    if [ "$avail" -lt $((many_count * many_size + spare)) ]; then
        many_count=$(( (avail - spare) / many_size / 1000 * 1000 ))
        [ "$many_count" -ge 1000 ] || { many_count=0; return; }
    fi
    echo "making $many_count files of $many_size bytes" >&2
    python3 - bench/corpus/many "$many_count" "$many_size" "$headers" <<'EOF'
import os, sys
top, count, size, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(source, "rb") as f:
    block = f.read(size)
for i in range(count):
    directory = os.path.join(top, "d%02d" % (i // 1000))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "f%03d.h" % (i % 1000)), "wb") as f:
        f.write(block)
EOF
    shape="$many_count $many_size"
    echo "$shape" > "$done"
}

# 20 MB of the byte a, no line break.
make_dense() {
    local file=bench/corpus/dense
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 20000000 ] && return
    head -c 20000000 /dev/zero | tr '\0' a > "$file"
}

# 2,200 levels, each a directory a and a small file f; the path is longer than
# PATH_MAX, so it is made a level at a time from the level above.
make_deep() {
    local done=bench/corpus/deep.done
    [ -e "$done" ] && return
    rm -rf bench/corpus/deep
    echo "making a tree 2,200 levels deep" >&2
    python3 - bench/corpus/deep 2200 <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
level = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(int(sys.argv[2])):
    small = os.open("f", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=level)
    os.write(small, b"a small file\n")
    os.close(small)
    os.mkdir("a", dir_fd=level)
    below = os.open("a", os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
    os.close(level)
    level = below
os.close(level)
EOF
    touch "$done"
}

# One directory of 1,000,000 empty files, when the file system has the inodes
# to spare; million_skipped says why not.
make_million() {
    local done=bench/corpus/million.done
    million_skipped=
    [ -e "$done" ] && return
    local free
    free=$(df --output=iavail bench/corpus | tail -n 1)
    if [ "$free" -lt 1100000 ]; then
        million_skipped="skipped: \`df -i\` shows $free free inodes, 1,100,000 wanted"
        return
    fi
    rm -rf bench/corpus/million
    echo "making a directory of 1,000,000 files" >&2
    python3 - bench/corpus/million 1000000 <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
top = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(int(sys.argv[2])):
    os.close(os.open("f%07d" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=top))
os.close(top)
EOF
    touch "$done"
}

# memory_case NAME DIR GOAL CONSOLE ARGUMENT...: Tirk's peak RSS in DIR at each
# thread count, the largest of $memory_runs runs, and its exit status; appends
# "name<TAB>goal<TAB>threads<TAB>peak KiB<TAB>status<TAB>same" rows, where
# same says whether standard output and error match one thread's. GOAL is a
# number of MiB or "1.2x" (of one thread's peak). With CONSOLE "console" the
# run has no controlling terminal and its output goes to /dev/null.
memory_case() {
    local name=$1 dir=$2 goal=$3 console=$4
    shift 4
    local n run peak status same line out err
    for n in "${memory_threads[@]}"; do
        peak=0 status=0
        out=$work/memory-$n.out err=$work/memory-$n.err
        for ((run = 0; run < memory_runs; run++)); do
            if [ "$console" = console ]; then
                (cd "$dir" && setsid -w /usr/bin/time -o "$work/time.txt" -f '%M %x' \
                    env TIRK_THREADS="$n" tirk "$@" > /dev/null 2>&1) || true
            else
                (cd "$dir" && /usr/bin/time -o "$work/time.txt" -f '%M %x' \
                    env TIRK_THREADS="$n" tirk "$@" > "$out" 2> "$err") || true
            fi
            line=$(tail -n 1 "$work/time.txt")
            [ "${line% *}" -le "$peak" ] || peak=${line% *}
            [ "${line#* }" = 0 ] || status=${line#* }
        done
        same=—
        if [ "$console" != console ]; then
            same=yes
            cmp -s "$out" "$work/memory-1.out" && cmp -s "$err" "$work/memory-1.err" || same=no
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$goal" "$n" "$peak" "$status" "$same" >> "$memory_rows"
    done
}

memory_part() {
    memory_rows=$work/memory.tsv
    : > "$memory_rows"
    make_many
    make_dense
    make_deep
    make_million
    if [ "$many_count" -gt 0 ]; then
        memory_case "$(with_commas "$many_count") files of $((many_size / 1000)) KB, \`-d -l frog '*'\`" \
            bench/corpus/many 16 files -d -l frog '*'
    fi
    memory_case "20 MB of \`a\`, show finds of \`a\`" bench/corpus 16 console a dense
    memory_case "2,200 levels deep, \`-d -l frog '*'\`" bench/corpus/deep 16 files -d -l frog '*'
    if [ -z "$million_skipped" ]; then
        memory_case "1,000,000 files in one directory, \`-l frog '*'\`" \
            bench/corpus/million 1.2x files -l frog '*'
    fi
    memory_case "\`/usr/include\`, \`-d -l frog '*'\`" /usr/include 16 files -d -l frog '*'
}

print_memory() {
    echo "## Peak resident memory"
    echo
    echo "Tirk's maximum resident set size (\`/usr/bin/time -f %M\`) in MiB, the largest of"
    echo "$memory_runs runs at each \`TIRK_THREADS\`. A run that ends with a status other than 0"
    echo "shows it; \`≠\` marks output (standard output and error) that differs from one thread's."
    echo "Goal: at most 16 MiB, and for the directory of 1,000,000 files at most 1.2 × one"
    echo "thread's peak."
    echo
    local n header="| Case |" rule="|---|"
    for n in "${memory_threads[@]}"; do
        header+=" $n |"
        rule+="---:|"
    done
    echo "$header Goal |"
    echo "$rule---|"
    awk -F'\t' '
        function flush(  met, i) {
            if (name == "") return
            met = 1
            for (i = 1; i <= count; i++) {
                if (goal == "1.2x") { if (peak[i] > 1.2 * peak[1]) met = 0 }
                else if (peak[i] > goal * 1024) met = 0
            }
            wanted = goal == "1.2x" ? sprintf("≤ 1.2 × one thread (%.1f)", peak[1] / 1024) : "≤ " goal " MiB"
            printf "| %s |%s %s: %s |\n", name, cells, wanted, met ? "met" : "not met"
        }
        $1 != name { flush(); name = $1; goal = $2; cells = ""; count = 0 }
        {
            peak[++count] = $4
            cell = sprintf(" %.1f", $4 / 1024)
            if ($5 != 0) cell = cell " (status " $5 ")"
            if ($6 == "no") cell = cell " ≠"
            cells = cells cell " |"
        }
        END { flush() }' "$memory_rows"
    [ -z "$many_count" ] || [ "$many_count" -gt 0 ] ||
        echo "- The many files case was skipped: the disk has less than 4 GiB beyond 1,000 such files."
    [ -z "${million_skipped:-}" ] || echo "- The directory of 1,000,000 files was $million_skipped."
    cat <<EOF

Notes on memory:
- The many files are $(with_commas "$many_count") copies of the headers' first $many_size bytes in
  directories of 1,000; the files of the million are empty; each level of the deep tree
  holds a directory \`a\` and a file of 13 bytes. They are made once under
  \`bench/corpus/\` and kept (remove \`bench/corpus/*.done\` to remake them).
- The deep tree's paths grow by 2 characters a level, so they pass the 4,095 a path may
  hold before level 2,200 (the deeper the checkout, the sooner): there the walk
  stops with status 5, on every thread count alike.
- The dense case runs under \`setsid -w\` with standard output and error to \`/dev/null\`:
  without a controlling terminal the console is standard error, so every context line
  is written.
EOF
}

# ---------------------------------------------------------------- micro

print_micro() {
    local bench=build-release/bench/tirk_microbench
    echo "## Microbenchmarks"
    echo
    if [ -n "${TIRK_BENCH_BINARY:-}" ] || [ ! -x "$bench" ]; then
        echo "Not run: they come with the Release build (\`$bench\`, built when Google Benchmark is"
        echo "installed and TIRK_BENCH_BINARY is unset)."
        return
    fi
    echo "Google Benchmark: every hit of each target in four 62 KiB spans"
    echo "spread over the concatenated headers, restarting one byte after each hit as the"
    echo "scanner does; \`-i\` folds target and spans first. \`find_pattern_sse2\` is the baseline"
    echo "scan every x86_64 has, \`horspool\` is \`std::boyer_moore_horspool_searcher\`."
    echo
    echo "| Benchmark | ns per 62 KiB span | GB/s |"
    echo "|---|---:|---:|"
    TIRK_BENCH_SPAN=bench/corpus/headers.txt \
        "$bench" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"/ { name = $1; gsub(/"/, "", name)
                        printf "| `%s` | %.0f | %.1f |\n", name, 63488 / $6 * 1e9, $6 / 1e9 }'
}

# ---------------------------------------------------------------- report

version_of() { "$@" 2>&1 | head -n 1; }

print_header() {
    echo "# Literal search, $(date -u +%Y-%m-%d)"
    echo
    echo "Machine: $(nproc) processors, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
         "Linux $(uname -r). Parts run: $parts (one run of \`bash bench/run.sh\`)."
    echo "Load average (1 minute) at the start $load_at_start, at the end $(cut -d' ' -f1 /proc/loadavg):"
    echo "other work on the machine slows every tool, the ones on all processors most."
    echo "Figures are for cached files: the 1 GiB files are written afresh and read once, the trees"
    echo "(\`/usr/include\`${python_tree:+, \`$python_tree\`}) read once, before any timing; medians"
    echo "are of $runs runs after 2 warm-up runs (hyperfine), $spread_runs for the spread. Every tool"
    echo "runs with \`LC_ALL=C\`."
    echo "Output goes to files in a temporary directory, removed before each run (the shell"
    echo "truncating them would be timed); not to \`/dev/null\`, which some tools take as leave to"
    echo "stop at the first match. Peak RSS in the time tables is \`/usr/bin/time -v\`'s, from one"
    echo "more run."
    echo
    echo "Tools: Tirk $tirk_label;" \
         "$(version_of grep --version); $(version_of rg --version); $(version_of ugrep --version);" \
         "$(version_of hyperfine --version); $(version_of cat --version)."
    echo
}

# Every timed command, in the order run.
print_table() {
    local files=()
    local f
    for f in trees-pinned trees-peers big first; do
        [ -s "$work/$f.tsv" ] && files+=("$work/$f.tsv")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    echo "## Every command"
    echo
    echo "| Case | Command | Median (ms) | × the case's first | Peak RSS (MiB) |"
    echo "|---|---|---:|---:|---:|"
    awk -F'\t' -v work="$work/" '
        function shown(c) {
            gsub(work, "", c); gsub("setsid -w ", "", c)
            gsub(/ > [^ ]*( 2> [^ ]*)?$/, "", c)
            if (c == "cat big") c = "cat big > /dev/null"
            return c
        }
        {
            if ($1 != last) { base = $3; last = $1; label = $1 } else label = ""
            printf "| %s | `%s` | %.1f | %.2f | %.1f |\n", label, shown($2), $3 * 1000, $3 / base, $4 / 1024
        }' "${files[@]}"
    echo
}

main() {
    check_parts
    load_at_start=$(cut -d' ' -f1 /proc/loadavg)
    install_missing
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    setup_tirk
    find_python_tree
    make_headers
    if wants trees || wants spread || wants memory; then warm_trees; fi
    if wants trees; then trees_part; fi
    if wants spread; then spread_part; fi
    if wants big; then big_part; fi
    if wants first; then first_part; fi
    if wants memory; then memory_part; fi
    print_header
    if wants trees; then print_trees; echo; fi
    if wants spread; then print_spread; echo; fi
    if wants big; then print_big; echo; fi
    if wants first; then print_first; echo; fi
    if wants memory; then print_memory; echo; fi
    print_table
    if wants micro; then print_micro; fi
}

main "$@"
