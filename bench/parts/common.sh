# shellcheck shell=bash
# The helpers every part of bench/run.sh shares: the settings' check, the
# peers' install, Tirk's build, the corpus common to several parts, the one
# side-by-side timing, and the report's header and table of every command.
# Sourced by bench/run.sh, which sets root, runs, parts and work.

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

# time_commands DIR RUNS COMMAND...: the one side-by-side timing. Times the
# commands in DIR with hyperfine, in one session, so a change in the
# machine's load falls on all of them; leaves hyperfine's figures in
# $work/session.csv and $work/session.json.
time_commands() {
    local dir=$1 count=$2
    shift 2
    # Old outputs are removed before each run: truncating them would be timed.
    (cd "$dir" && hyperfine --style basic --warmup 2 --runs "$count" --ignore-failure \
        --prepare "rm -f $work/*.out $work/*.console" \
        --export-csv "$work/session.csv" --export-json "$work/session.json" "$@" >&2)
}

# split_pairs KEY COMMAND [KEY COMMAND]...: the keys into pair_keys and the
# commands into pair_commands, in order.
split_pairs() {
    pair_keys=()
    pair_commands=()
    while [ $# -gt 0 ]; do
        pair_keys+=("$1")
        pair_commands+=("$2")
        shift 2
    done
}

# session_medians NAME: "name<TAB>first<TAB>second", the medians (seconds) of
# the last session's first two commands.
session_medians() {
    awk -F, 'NR == 2 { first = $(NF - 4) } NR == 3 { second = $(NF - 4) }
             END { printf "%s\t%s\t%s\n", name, first, second }' name="$1" "$work/session.csv"
}

# time_case NAME DIR COMMAND...: times the commands in DIR, $runs runs each,
# and appends "name<TAB>command<TAB>median seconds<TAB>peak KiB" rows to
# $results.
time_case() {
    local name=$1 dir=$2
    shift 2
    time_commands "$dir" "$runs" "$@"
    local i=0 command median peak
    for command in "$@"; do
        i=$((i + 1))
        # The median is the fifth field from the end of each row.
        median=$(awk -F, -v row=$((i + 1)) 'NR == row { print $(NF - 4) }' "$work/session.csv")
        peak=$(cd "$dir" && peak_kib "$command")
        printf '%s\t%s\t%s\t%s\n' "$name" "$command" "$median" "$peak" >> "$results"
    done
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
        $2 ~ /^rg -uuu -lF [^-]/ || $2 ~ /^rg (-i )?-cF [^-]/ || $2 ~ /^rg -F / { rg = $3; next }
        END { flush() }' "$1"
}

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
    echo "stop at the first match (but in the one row of the goals that times it against Tirk"
    echo "itself). Peak RSS in the time tables is \`/usr/bin/time -v\`'s, from one more run."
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
    for f in trees-pinned trees-peers big first output; do
        [ -s "$work/$f.tsv" ] && files+=("$work/$f.tsv")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    echo "## Every command"
    echo
    echo "| Case | Command | Median (ms) | × the case's first | Peak RSS (MiB) |"
    echo "|---|---|---:|---:|---:|"
    awk -F'\t' -v work="$work/" '
        function shown(c) {
            gsub(work, "", c)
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

