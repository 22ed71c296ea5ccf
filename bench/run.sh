#!/usr/bin/env bash
# Times Tirk against GNU grep, ripgrep and ugrep on literal search and prints
# a Markdown table: the median of every tool in each case, each time divided
# by Tirk's, and every tool's peak resident memory. Tirk runs on every core and
# again on one thread (TIRK_THREADS=1), beside ripgrep on all its threads.
#
#   bash bench/run.sh            (TIRK_BENCH_RUNS=n sets the timed runs per command;
#                                 TIRK_BENCH_PYTHON_TREE names the Python library tree)
#
# It builds Tirk in Release (build-release/), installs missing peers from the
# distribution's packages, and makes its corpus under bench/corpus/ from
# /usr/include: a 1 GiB file of the headers concatenated over and over. The
# trees searched are /usr/include and the standard library of the python3 on
# PATH. The files are read once before timing, so the figures are for cached
# files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${TIRK_BENCH_RUNS:-10}
export LC_ALL=C  # every tool compares bytes, as Tirk does

install_missing() {
    local need=()
    command -v rg >/dev/null 2>&1 || need+=(ripgrep)
    command -v ugrep >/dev/null 2>&1 || need+=(ugrep)
    command -v hyperfine >/dev/null 2>&1 || need+=(hyperfine)
    command -v cmake >/dev/null 2>&1 || need+=(cmake)
    command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
    command -v setsid >/dev/null 2>&1 || need+=(util-linux)
    [ -x /usr/bin/time ] || need+=(time)
    [ -e /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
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
    cmake --build build-release >&2
}

# The corpus: big (1 GiB of the concatenated headers, repeated) beside the
# concatenation itself, which is remade when /usr/include changes size.
make_corpus() {
    mkdir -p bench/corpus
    local headers=bench/corpus/headers.txt big=bench/corpus/big
    local want
    want=$(find /usr/include -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    if [ "$(stat -c %s "$headers" 2>/dev/null || echo 0)" != "$want" ]; then
        echo "making the corpus" >&2
        find /usr/include -type f -print0 | sort -z | xargs -0 cat > "$headers"
    fi
    # big is written afresh at every run, in large writes: how a file's pages
    # sit in the page cache (left by small writes, or split up over hours)
    # changes the cost of reading it by half, for every tool alike.
    rm -f "$big"
    (while cat "$headers"; do :; done) 2>/dev/null |
        dd of="$big" bs=4M count=256 iflag=fullblock status=none || true
    # Bring the file and the trees into the page cache.
    cat "$big" > /dev/null
    grep -rlF warm-the-cache /usr/include "${python_tree:-/usr/include}" > /dev/null || true
}

# The Python standard library tree: TIRK_BENCH_PYTHON_TREE, or the library of
# the python3 on PATH (some 46,000 files under pyenv with its site-packages, a
# few thousand in a distribution's); empty when there is none.
find_python_tree() {
    python_tree=${TIRK_BENCH_PYTHON_TREE:-}
    if [ -z "$python_tree" ] && command -v python3 >/dev/null 2>&1; then
        python_tree=$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])' 2>/dev/null || true)
    fi
    [ -d "$python_tree" ] || python_tree=
}

# Peak resident set size in KiB of one run of a shell command.
peak_kib() {
    { /usr/bin/time -v sh -c "exec $1" 2>&1 >/dev/null || true; } |
        awk -F': ' '/Maximum resident/ { print $2 }'
}

# time_case NAME DIR COMMAND...: times the commands in DIR with hyperfine and
# appends "name<TAB>command<TAB>median seconds<TAB>peak KiB" rows to $results.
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

tree_cases() {
    tree_case "5a. /usr/include tree" /usr/include _GLIBCXX_NOEXCEPT
    if [ -n "$python_tree" ]; then
        tree_case "5b. Python library tree ($(find "$python_tree" -type f | wc -l) files)" "$python_tree" getLogger
    fi
}

# Show finds: every context line written. Without a controlling terminal
# (setsid) Tirk's console is its standard error, here a file.
show_case() {
    time_case "6. show finds of the" bench/corpus \
        "setsid -w tirk the big > $work/tirk.out 2> $work/tirk.console" \
        "setsid -w env TIRK_THREADS=1 tirk the big > $work/tirk-1.out 2> $work/tirk-1.console" \
        "setsid -w grep -F the big > $work/grep.out"
}

version_of() { "$@" 2>&1 | head -n 1; }

print_header() {
    echo "## Literal search, $(date -u +%Y-%m-%d)"
    echo
    echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
         "Linux $(uname -r). Figures are for cached files: the 1 GiB file \`big\` is written"
    echo "afresh and read once, the trees (\`/usr/include\`${python_tree:+, \`$python_tree\`}) read once, before any timing."
    echo "Median of $runs runs after 2 warm-up runs (hyperfine), in one run of \`bash bench/run.sh\`."
    echo
    echo "Tools: Tirk $(git describe --always --dirty 2>/dev/null || echo unknown) (Release build);" \
         "$(version_of grep --version); $(version_of rg --version); $(version_of ugrep --version);" \
         "$(version_of hyperfine --version); $(version_of cat --version)."
    echo
}

print_table() {
    echo "| Case | Command | Median (ms) | × Tirk's time | Peak RSS (MiB) |"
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
        }' "$results"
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
        $2 ~ /^rg -uuu -lF [^-]/ || $2 ~ /^rg (-i )?-cF [^-]/ { rg = $3; next }
        END { flush() }' "$results"
}

print_notes() {
    cat <<'EOF'

Notes on the cases:
- Every tool runs with `LC_ALL=C`: bytes are compared as bytes, as Tirk does.
- Tirk runs on every core by default; `env TIRK_THREADS=1 tirk` is the same build on one
  thread, which writes the same bytes.
- Single file (cases 1-4): `tirk -l` reads the whole file and goes through every hit
  even though it names the file once; the peers count matching lines with `-c`, which
  also reads the whole file (`-l` would let them stop at the first match). Tirk searches
  a large file in chunks on all its threads; ripgrep and grep search one file on one.
- Output goes to files in a temporary directory, removed before each run (the shell
  truncating them would be timed); not to `/dev/null`, which some tools take as leave
  to stop at the first match.
- `rg -cF` maps the file into memory (its peak RSS is the file's size) and never copies
  it; `rg --no-mmap` reads through a buffer, as Tirk does with its one 62 KiB buffer.
  `cat big > /dev/null` is the cost of reading the file at all.
- Trees (cases 5a and 5b), run in the tree's top: every tool lists the files holding the
  target and none follows links to directories; the peers stop reading a file at its
  first match, Tirk reads each to its end. Tirk leaves hidden directories out, the peers
  (`rg -uuu`, `grep -r`) search them. `rg -uuu -lF` uses all its threads and lists in
  whatever order they finish; `rg --sort path` keeps an order, on one thread; `ugrep -J1`
  and `rg -j1` are single-threaded. Tirk lists in the walk's order on all its threads.
- Show finds (case 6): Tirk writes a header and a line break per hit on standard
  output and each hit's context line to its console; run without a controlling
  terminal (`setsid -w`) the console is standard error, here a file. `grep -F` prints
  every matching line. Both run under `setsid -w`.
- Peak RSS is `/usr/bin/time -v`'s maximum resident set size, from one more run.
- The second table puts Tirk beside ripgrep on all its threads (`rg -uuu -lF` for the
  trees, `rg -cF`, which maps the file, for the single file) and beside `cat`.
EOF
}

microbenchmarks() {
    echo
    echo "Microbenchmarks (Google Benchmark): every hit of each target in four 62 KiB spans"
    echo "spread over the concatenated headers, restarting one byte after each hit as the"
    echo "scanner does; \`-i\` folds target and spans first. \`find_pattern_sse2\` is the baseline"
    echo "scan every x86_64 has, \`horspool\` is \`std::boyer_moore_horspool_searcher\`."
    echo
    echo "| Benchmark | ns per 62 KiB span | GB/s |"
    echo "|---|---:|---:|"
    TIRK_BENCH_SPAN=bench/corpus/headers.txt \
        build-release/bench/tirk_microbench --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
        awk -F, '/^"/ { name = $1; gsub(/"/, "", name)
                        printf "| `%s` | %.0f | %.1f |\n", name, 63488 / $6 * 1e9, $6 / 1e9 }'
}

main() {
    install_missing
    build_tirk
    # The commands name the Release build as plain tirk.
    export PATH="$root/build-release:$PATH"
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    results=$work/results.tsv
    : > "$results"
    find_python_tree
    make_corpus
    file_cases
    tree_cases
    show_case
    print_header
    print_table
    print_goals
    print_notes
    microbenchmarks
}

main "$@"
