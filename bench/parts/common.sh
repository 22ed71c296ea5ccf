# shellcheck shell=bash
# The helpers every part of bench/run.sh shares: the settings' check, the
# peers' install, Tirk's build, the corpus common to several parts, the one
# side-by-side timing, and the report's header and table of every command.
# Sourced by bench/run.sh, which sets root, runs, parts and work.

# How a timed command is shown in a table: its temporary directory and
# output redirections left out (awk, for the tables' programs).
awk_shown='
        function shown(c) {
            gsub(work, "", c)
            gsub(/ > [^ ]*( 2> [^ ]*)?$/, "", c)
            if (c == "cat big") c = "cat big > /dev/null"
            return c
        }'

# 46267 as 46,267 (the C locale groups no digits).
with_commas() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

wants() { [[ ",$parts," == *",$1,"* ]]; }

check_parts() {
    local part
    for part in ${parts//,/ }; do
        if [[ ",$all_parts," != *",$part,"* ]]; then
            echo "TIRK_BENCH_ONLY: unknown part '$part' (the parts: $all_parts; goals for read,output)" >&2
            exit 2
        fi
    done
}

install_missing() {
    local need=()
    command -v rg >/dev/null 2>&1 || need+=(ripgrep)
    command -v ugrep >/dev/null 2>&1 || need+=(ugrep)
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

# Today's build beside the Tirk under test: TIRK_BENCH_BASELINE names a
# revision (default the tag baseline-e1426bf, "none" for no comparison), built
# in Release from its own files under bench/baseline/COMMIT/ (git-ignored,
# kept for the next run) and put on PATH as tirk-before.
setup_baseline() {
    baseline_binary= baseline_label=
    local rev=${TIRK_BENCH_BASELINE:-baseline-e1426bf} commit dir
    [ "$rev" != none ] || return 0
    if ! commit=$(git rev-parse --verify -q "$rev^{commit}"); then
        echo "TIRK_BENCH_BASELINE: $rev names no commit here (\"none\" for no comparison)" >&2
        exit 2
    fi
    dir=bench/baseline/$commit
    if [ ! -x "$dir/build-release/tirk" ]; then
        echo "building $rev ($commit) for the comparison" >&2
        rm -rf "$dir"
        mkdir -p "$dir"
        git archive "$commit" | tar -x -C "$dir"
        cmake -S "$dir" -B "$dir/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DTIRK_TESTS=OFF -DTIRK_BENCH=OFF >&2
        cmake --build "$dir/build-release" -j 8 --target tirk >&2
    fi
    baseline_binary=$root/$dir/build-release/tirk
    baseline_label="$rev ($(git rev-parse --short "$commit"), Release build)"
    ln -s "$baseline_binary" "$work/bin/tirk-before"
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

# before_command COMMAND: COMMAND with today's build, tirk-before, in place
# of the Tirk under test.
before_command() {
    sed -E 's/(^|[ ;|&(])tirk /\1tirk-before /g' <<< "$1"
}

# time_commands NAME DIR RUNS COMMAND...: the one side-by-side timing. Times
# the commands in DIR, RUNS runs each after $session_warmup warm-up runs (2
# unless a caller sets it), with $session_prepare (if set) before every run,
# in turns (bench/parts/alternate.py), so a change in the machine's load, the
# page cache a run leaves or a CPU quota's period falls on all of them. With a
# build to compare, every command that runs Tirk has a twin on that build,
# run beside it in each turn; the twin's row in the session's CSV is
# twin_row[i] for the i-th command (from 0), and the pair's figures are
# appended to $work/before-after.tsv under NAME. Leaves the figures in
# $work/session.csv and $work/session.json.
time_commands() {
    local name=$1 dir=$2 count=$3
    shift 3
    local commands=("$@") twins=() i twin
    twin_row=()
    if [ -n "$baseline_binary" ]; then
        for i in "${!commands[@]}"; do
            twin=$(before_command "${commands[$i]}")
            [ "$twin" != "${commands[$i]}" ] || continue
            twins+=(--twin "${#commands[@]}:$i")
            twin_row[$i]=$((${#commands[@]} + 2))
            commands+=("$twin")
        done
    fi
    echo "== $name ($dir), $count runs" >&2
    # Old outputs are removed before each run: truncating them would be timed.
    (cd "$dir" && python3 "$root/bench/parts/alternate.py" --runs "$count" \
        --warmup "${session_warmup:-2}" \
        --prepare "rm -f $work/*.out $work/*.console${session_prepare:+; $session_prepare}" \
        "${twins[@]}" --label "$name" --twins-to "$work/before-after.tsv" \
        --csv "$work/session.csv" --json "$work/session.json" "${commands[@]}" >&2)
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
    time_commands "$name" "$dir" "$runs" "$@"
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
    echo "Time: $part_times."
    echo "Load average (1 minute) at the start $load_at_start, at the end $(cut -d' ' -f1 /proc/loadavg):"
    echo "other work on the machine slows every tool, the ones on all processors most."
    echo "Figures are for cached files: the 1 GiB files are written afresh and read once, the trees"
    echo "(\`/usr/include\`${python_tree:+, \`$python_tree\`}) read once, before any timing; medians"
    echo "are of $runs runs after 2 warm-up runs, $spread_runs for the spread, the commands of a"
    echo "case run in turns (\`bench/parts/alternate.py\`: each round runs every command once, each"
    echo "round starting one further on). Every tool runs with \`LC_ALL=C\`."
    echo "Output goes to files in a temporary directory, removed before each run (the shell"
    echo "truncating them would be timed); not to \`/dev/null\`, which some tools take as leave to"
    echo "stop at the first match (but in the one row of the goals that times it against Tirk"
    echo "itself). Peak RSS in the time tables is \`/usr/bin/time -v\`'s, from one more run."
    echo
    echo "Tools: Tirk $tirk_label;" \
         "${baseline_label:+before it, \`tirk-before\`, $baseline_label, each of its commands run beside the same command on the Tirk under test;}" \
         "$(version_of grep --version); $(version_of rg --version); $(version_of ugrep --version);" \
         "$(version_of cat --version)."
    echo
}

# Every command run on both builds: the Tirk under test beside today's build,
# in the same sessions.
print_before_after() {
    [ -s "$work/before-after.tsv" ] || return 0
    echo "## Before and after"
    echo
    echo "Every command that runs Tirk, run in the same session on \`tirk-before\`, $baseline_label,"
    echo "in turns with it; medians with the range from the fastest run to the slowest. After ÷"
    echo "before is the ratio of the medians. Slower: the median after is above the 90th"
    echo "percentile before; faster: below the 10th; else within the run-to-run spread."
    echo
    echo "| Case | Command | Runs | Before (ms) | After (ms) | After ÷ before | Verdict |"
    echo "|---|---|---:|---|---|---:|---|"
    awk -F'\t' -v work="$work/" '
        '"$awk_shown"'
        function ms(m, lo, hi) { return sprintf("%.1f (%.1f-%.1f)", m * 1000, lo * 1000, hi * 1000) }
        {
            verdict = $4 > $13 ? "slower" : ($4 < $12 ? "faster" : "within")
            printf "| %s | `%s` | %d | %s | %s | %.2f | %s |\n", $1 != last ? $1 : "", shown($2), $3,
                   ms($9, $10, $11), ms($4, $5, $6), $4 / $9, verdict
            last = $1
        }' "$work/before-after.tsv"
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
        '"$awk_shown"'
        {
            if ($1 != last) { base = $3; last = $1; label = $1 } else label = ""
            printf "| %s | `%s` | %.1f | %.2f | %.1f |\n", label, shown($2), $3 * 1000, $3 / base, $4 / 1024
        }' "${files[@]}"
    echo
}

