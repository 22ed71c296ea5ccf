# shellcheck shell=bash
# The matcher's microbenchmarks, from the Release build; and what writes at
# offsets assigned beforehand would save against the writer's serial write.

# The part's tables are made when it runs, so its time is counted with the
# others', and printed at the end.
micro_part() {
    { matcher_micro; echo; offset_writes; } > "$work/micro.md"
}

print_micro() {
    cat "$work/micro.md"
}

matcher_micro() {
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


# offset_writes on the corpus's file system and on tmpfs: the bytes of every
# hit of "the" in the Python library tree (the /usr/include tree without it),
# written by one thread as the writer does, against 7 threads each writing
# its blocks at offsets given beforehand.
offset_writes() {
    local probe=build-release/bench/offset_writes
    echo "## Writes at assigned offsets"
    echo
    if [ -n "${TIRK_BENCH_BINARY:-}" ] || [ ! -x "$probe" ]; then
        echo "Not run: \`$probe\` comes with the Release build (TIRK_BENCH_BINARY unset)."
        return
    fi
    local tree=${python_tree:-/usr/include}
    (cd "$tree" && tirk -d the '*' > "$work/offset-source.out" 2>&1) || true
    echo "\`$probe\`: the $(stat -c %s "$work/offset-source.out") bytes of \`tirk -d the '*'\` in \`$tree\`"
    echo "(standard output and the console in one file) written to a fresh file, each method in turn,"
    echo "15 rounds after one to warm up."
    local dir
    for dir in bench/corpus /dev/shm; do
        [ -d "$dir" ] || continue
        echo
        echo "In \`$dir\` ($(df --output=fstype "$dir" | tail -n 1)):"
        echo
        "$probe" -t 7 -r 15 "$dir" "$work/offset-source.out"
    done
    rm -f "$work/offset-source.out"
}
