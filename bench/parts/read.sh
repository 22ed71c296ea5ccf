# shellcheck shell=bash
# One read path: one thread with an absent target against cat on 1 GiB files
# written in 4 KiB appends (as a log grows: small pages in the page cache) and
# in 4 MiB writes, on the corpus's file system and on tmpfs, cached and read in
# cold; the Python library at one CPU against ripgrep at one, cached, and on
# all processors in cold; a 5 GiB file with holes and three hits.
#
# The cold rows drop the page cache before every run (`echo 3 >
# /proc/sys/vm/drop_caches`, so root); where the machine refuses, they say so.

# read_pair NAME PREPARE RUNS DIR KEY COMMAND [KEY COMMAND]...: the commands
# timed side by side in DIR, PREPARE run before each run (empty: none, and 2
# warm-up runs), each row "name<TAB>key<TAB>median<TAB>min<TAB>max" (seconds)
# appended to $read_keyed, and a twin's on today's build under KEY-before.
read_pair() {
    local name=$1 prepare=$2 count=$3 dir=$4
    shift 4
    split_pairs "$@"
    local session_prepare=$prepare session_warmup=2
    [ -z "$prepare" ] || session_warmup=0
    time_commands "$name" "$dir" "$count" "${pair_commands[@]}"
    local i
    for i in "${!pair_keys[@]}"; do
        read_row "$name" "${pair_keys[$i]}" $((i + 2))
        [ -z "${twin_row[$i]:-}" ] || read_row "$name" "${pair_keys[$i]}-before" "${twin_row[$i]}"
    done
}

# read_row NAME KEY ROW: the session's CSV row ROW as a row of $read_keyed.
read_row() {
    awk -F, -v row="$3" -v name="$1" -v key="$2" \
        'NR == row { printf "%s\t%s\t%s\t%s\t%s\n", name, key, $(NF - 4), $(NF - 1), $NF }' \
        "$work/session.csv" >> "$read_keyed"
}

# write_gib_in BYTES FILE: 1 GiB of the headers repeated, written BYTES at a
# time, flushed to the device and read once into the page cache.
write_gib_in() {
    local block=$1 file=$2
    rm -f "$file"
    { while cat "$headers"; do :; done; } 2>/dev/null |
        dd of="$file" bs="$block" count=$(((1 << 30) / $(numfmt --from=iec "$block"))) \
            iflag=fullblock status=none || true
    sync "$file"
    cat "$file" > /dev/null
}

# Sets cold_refused to the reason the page cache cannot be dropped, or empty.
check_drop_caches() {
    cold_refused=
    sync
    { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null ||
        cold_refused="the machine refuses to drop the page cache (\`/proc/sys/vm/drop_caches\`)"
}

drop_caches="sync; echo 3 > /proc/sys/vm/drop_caches"

# read_files LABEL DIR COLD: the two 1 GiB files in DIR, one thread against
# cat, cached (with all threads on processors 0-6 beside them) and, when COLD
# is yes, cold. The files are removed after.
read_files() {
    local label=$1 dir=$2 cold=$3 kind file
    for kind in appended blocks; do
        file=$dir/$kind
        if [ "$kind" = appended ]; then write_gib_in 4K "$file"; else write_gib_in 4M "$file"; fi
        local cached=(one "env TIRK_THREADS=1 tirk -l ZQXJKV $kind > $work/tirk-1.out"
                      cat "cat $kind > /dev/null")
        [ "$(nproc)" -lt 7 ] || cached+=(seven "taskset -c 0-6 tirk -l ZQXJKV $kind > $work/tirk-7.out")
        read_pair "$label|$kind|cached" "" "$runs" "$dir" "${cached[@]}"
        if [ "$cold" = yes ] && [ -z "$cold_refused" ]; then
            read_pair "$label|$kind|cold" "$drop_caches" "$cold_runs" "$dir" \
                one "env TIRK_THREADS=1 tirk -l ZQXJKV $kind > $work/tirk-1.out" \
                cat "cat $kind > /dev/null"
        fi
        rm -f "$file"
    done
}

# The 5 GiB file with holes: three hits, far apart, among its zeros.
read_holes() {
    local file=$work/holes
    rm -f "$file"
    truncate -s 5G "$file"
    local at
    for at in 1000000000 3000000000 5000000000; do
        printf 'a frog here' | dd of="$file" bs=1 seek="$at" conv=notrunc status=none
    done
    cat "$file" > /dev/null
    read_pair "holes|5 GiB|warm" "" "$runs" "$work" \
        one "env TIRK_THREADS=1 tirk frog holes > $work/tirk-1.out 2> $work/tirk-1.console" \
        all "tirk frog holes > $work/tirk.out 2> $work/tirk.console" \
        grep "grep -c frog holes > $work/grep.out"
    rm -f "$file"
}

read_python() {
    [ -n "$python_tree" ] || return 0
    read_pair "python|one CPU|cached" "" "$runs" "$python_tree" \
        one "taskset -c 0 tirk -d -l ZQXJKV '*' > $work/tirk-1.out" \
        rg-one "taskset -c 0 rg -j1 -uuu -lF ZQXJKV . > $work/rg-1.out"
    if [ -z "$cold_refused" ]; then
        read_pair "python|all|cold" "$drop_caches" "$cold_runs" "$python_tree" \
            all "tirk -d -l ZQXJKV '*' > $work/tirk.out" \
            rg "rg -uuu -lF ZQXJKV . > $work/rg.out"
    fi
}

# What the part leaves when it is cut short: its 1 GiB files.
tmpfs_dir=
leave_read() {
    rm -rf bench/corpus/read
    [ -z "$tmpfs_dir" ] || rm -rf "$tmpfs_dir"
}

read_part() {
    read_keyed=$work/read.tsv
    : > "$read_keyed"
    cold_runs=$((runs < 5 ? runs : 5))
    check_drop_caches
    mkdir -p bench/corpus/read
    read_files "corpus" bench/corpus/read yes
    read_fs=$(df --output=fstype bench/corpus/read | tail -n 1)
    rmdir bench/corpus/read
    tmpfs_dir=
    if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
        tmpfs_dir=$(mktemp -d /dev/shm/tirk-bench-XXXXXX)
        read_files "tmpfs" "$tmpfs_dir" no
        rmdir "$tmpfs_dir"
    fi
    tmpfs_measured=$tmpfs_dir
    tmpfs_dir=
    read_holes
    read_python
    # The cold rows leave the trees out of the cache: read them again for the parts after.
    warm_trees
}

print_read() {
    echo "## One read path"
    echo
    echo "Each row is commands timed side by side in one session, in turns: the median of"
    echo "$runs runs after 2 warm-up runs ($cold_runs runs, the page cache dropped before each,"
    echo "for the cold rows), and the range (fastest to slowest run); today's build is"
    echo "\`tirk-before\`, run beside the Tirk under test. The 1 GiB files are the"
    echo "headers repeated, written afresh in 4 KiB appends or 4 MiB writes; absent target"
    echo "\`ZQXJKV\`. Corpus file system: $read_fs; tmpfs: \`/dev/shm\`."
    echo
    echo "| Case | Tirk (ms) | Against (ms) | Ratio | Before | Goal |"
    echo "|---|---|---|---:|---|---|"
    awk -F'\t' -v fs="$read_fs" '
        { t[$1, $2] = $3; lo[$1, $2] = $4; hi[$1, $2] = $5 }
        function ms(c, k) { return sprintf("%.1f (%.1f-%.1f)", t[c, k] * 1000, lo[c, k] * 1000, hi[c, k] * 1000) }
        function row(label, c, a, b, before, goal, limit,   r, met) {
            if (!((c, a) in t) || !((c, b) in t)) return
            r = t[c, a] / t[c, b]
            met = limit == "" ? goal : goal ": " (r <= limit ? "met" : "not met")
            printf "| %s | %s | %s | %.2f | %s | %s |\n", label, ms(c, a), ms(c, b), r, before, met
        }
        function absolute(label, c, k, against, goal_ms,   met) {
            if (!((c, k) in t)) return
            met = "≤ " goal_ms " ms: " (t[c, k] * 1000 <= goal_ms ? "met" : "not met")
            printf "| %s | %s | %s | — | %s | %s |\n", label, ms(c, k), ms(c, against),
                   k == "one" ? "210 ms" : "59 ms", met
        }
        END {
            row("one thread, 1 GiB in 4 KiB appends, cached, " fs ", ÷ `cat`", "corpus|appended|cached",
                "one", "cat", "2.34-2.74x", "≤ 1.2x", 1.2)
            row("the same, 4 MiB writes", "corpus|blocks|cached", "one", "cat", "1.04-1.18x", "≤ 1.2x", 1.2)
            row("4 KiB appends, tmpfs", "tmpfs|appended|cached", "one", "cat", "—", "≤ 1.2x", 1.2)
            row("4 MiB writes, tmpfs", "tmpfs|blocks|cached", "one", "cat", "—", "≤ 1.2x", 1.2)
            row("all threads on 7 processors (`taskset -c 0-6`), 4 MiB writes, " fs ", ÷ today'\''s build",
                "corpus|blocks|cached", "seven", "seven-before", "13.4-15.2 ms", "≤ 0.8x", 0.8)
            row("the same, 4 KiB appends, " fs, "corpus|appended|cached", "seven", "seven-before",
                "18.7-21.5 ms", "≤ 0.8x", 0.8)
            row("the same, 4 MiB writes, tmpfs", "tmpfs|blocks|cached", "seven", "seven-before",
                "16.3-18.2 ms", "≤ 0.8x", 0.8)
            row("the same, 4 KiB appends, tmpfs", "tmpfs|appended|cached", "seven", "seven-before",
                "—", "≤ 0.8x", 0.8)
            row("4 KiB appends, cold, " fs, "corpus|appended|cold", "one", "cat", "—", "≤ 1.2x", 1.2)
            row("4 MiB writes, cold, " fs, "corpus|blocks|cold", "one", "cat", "1.04-1.18x", "≤ 1.2x", 1.2)
            row("Python library at one CPU, `-d -l`, ÷ `rg -j1`", "python|one CPU|cached",
                "one", "rg-one", "—", "one path: no second to be slower than", "")
            row("cold cache, Python library `-d -l`, ÷ `rg -uuu -lF`", "python|all|cold",
                "all", "rg", "0.91x", "no slower (≤ 0.91x)", 0.91)
            absolute("5 GiB with holes, three hits, warm, one thread (against `grep -c`)", "holes|5 GiB|warm",
                "one", "grep", 20)
            absolute("the same, all threads", "holes|5 GiB|warm", "all", "grep", 20)
        }' "$read_keyed"
    echo
    echo "Notes on the read path:"
    if [ -n "$cold_refused" ]; then
        echo "- The cold rows were not measured: $cold_refused."
    fi
    [ -n "$tmpfs_measured" ] || echo "- The tmpfs rows were not measured: \`/dev/shm\` is no tmpfs here."
    cat <<'EOF'
- One thread reads a regular file four chunks (some 248 KiB) at a time into its
  buffer and searches each chunk where it lies; there is no second way (a mapping
  lost on tmpfs by 4-6x). `cat` reads 128 KiB at a time.
- The file with holes is searched only where it holds data (`SEEK_DATA` and
  `SEEK_HOLE`); `grep -c` skips holes too.
EOF
}
