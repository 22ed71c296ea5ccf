# shellcheck shell=bash
# The goals of what Tirk writes to a terminal: every hit of "the" in
# /usr/include shown in a real terminal (tmux 200x50) against ripgrep in the
# same terminal and against cat of Tirk's own bytes; the writes a hit on one
# terminal; the writes as a large file's hits are found at one thread; and the
# same bytes at 1, 4 and 64 threads to every destination.

# The tmux server the timings run in, its own socket, a plain shell 200x50.
screen_socket=tirk-bench-screen-$$

# screen_time OUT COMMAND: runs COMMAND in the pane's shell in /usr/include,
# appends its wall time in seconds to OUT and waits for its end.
screen_time() {
    local out=$1 command=$2
    tmux -L "$screen_socket" send-keys \
        "clear; s=\$(date +%s%N); $command; e=\$(date +%s%N); echo \$(( e - s )) >> $out; tmux -L $screen_socket wait-for -S done" Enter
    tmux -L "$screen_socket" wait-for done
}

# The median of the nanosecond figures in a file, in seconds.
screen_median() {
    sort -n "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.4f\n", m / 1e9 }'
}

# Tirk, ripgrep and cat of Tirk's bytes in turn, $runs times, in one tmux.
screen_terminal() {
    # What Tirk writes to its terminal, byte for byte: the terminal's own
    # line-feed translation off while script records it.
    (cd /usr/include && script -qc "stty -onlcr; tirk -d the '*'" "$work/screen.bytes" > /dev/null)
    local shell_rc=$work/screen.rc
    printf 'PS1="$ "\nexport PATH=%q\ncd /usr/include\n' "$PATH" > "$shell_rc"
    tmux -L "$screen_socket" -f /dev/null new-session -d -x 200 -y 50 "bash --noprofile --rcfile $shell_rc"
    sleep 0.5
    rm -f "$work"/screen-*.ns
    local i keys=(tirk rg cat)
    [ -z "$baseline_binary" ] || keys=(tirk tirk-before rg cat)
    for ((i = 0; i < runs + 2; i++)); do
        # The first two runs warm up, as in the other parts.
        local keep=$work/screen-warm.ns
        for key in "${keys[@]}"; do
            [ "$i" -lt 2 ] || keep=$work/screen-$key.ns
            case $key in
            tirk) screen_time "$keep" "tirk -d the '*'" ;;
            tirk-before) screen_time "$keep" "tirk-before -d the '*'" ;;
            rg) screen_time "$keep" "rg -uuu -F the ." ;;
            cat) screen_time "$keep" "cat $work/screen.bytes" ;;
            esac
        done
    done
    tmux -L "$screen_socket" kill-server 2>/dev/null || true
    for key in "${keys[@]}"; do
        printf '%s\t%s\n' "$key" "$(screen_median "$work/screen-$key.ns")" >> "$screen_results"
    done
}

# The writes strace sees the run make (every process: script's own are not
# traced), to descriptor FD alone when one is given.
screen_writes() {
    local log=$1 fd=${2:-}
    if [ -n "$fd" ]; then
        grep -cE "^[0-9]+ +(write|writev)\\($fd," "$log" || true
    else
        grep -cE "^[0-9]+ +(write|writev)\\(" "$log" || true
    fi
}

screen_counts() {
    # Hits: a line break a hit on standard output, less the headers.
    local breaks headers hits
    (cd /usr/include && tirk -d the '*' > "$work/screen-hits.out" 2> /dev/null)
    breaks=$(tr -cd '\n' < "$work/screen-hits.out" | wc -c)
    headers=$(cd /usr/include && tirk -d -l the '*' | grep -c .)
    hits=$((breaks - headers))
    (cd /usr/include && script -qc "strace -f -qq -o $work/screen-one.strace -e trace=write,writev tirk -d the '*'" /dev/null > /dev/null)
    printf 'hits\t%s\none-terminal-writes\t%s\n' "$hits" "$(screen_writes "$work/screen-one.strace")" >> "$screen_results"
    # 200 hits spread over 20 MB, one thread, standard output a file.
    local k
    for ((k = 0; k < 200; k++)); do
        head -c 99996 /dev/zero | tr '\0' x
        printf frog
    done > "$work/screen-20m"
    (cd "$work" && script -qc "strace -f -qq -o $work/screen-big.strace -e trace=write,writev env TIRK_THREADS=1 tirk frog screen-20m > $work/screen-20m.out" /dev/null > /dev/null)
    printf 'large-file-writes\t%s\n' "$(screen_writes "$work/screen-big.strace" 2)" >> "$screen_results"
}

# The same bytes at 1, 4 and 64 threads: standard output and the console
# apart, in one log, through one pipe, on one terminal.
screen_same_bytes() {
    local threads way differ=0 ways=0
    for way in apart log pipe terminal; do
        for threads in 1 4 64; do
            local base=$work/screen-same-$way-$threads
            case $way in
            apart) (cd /usr/include && TIRK_THREADS=$threads tirk -d the '*' > "$base.a" 2> "$base.b") ;;
            log) (cd /usr/include && TIRK_THREADS=$threads tirk -d the '*' > "$base.a" 2>&1; : > "$base.b") ;;
            pipe) (cd /usr/include && TIRK_THREADS=$threads tirk -d the '*' 2>&1 | cat > "$base.a"; : > "$base.b") ;;
            terminal) (cd /usr/include && script -qc "stty -onlcr; TIRK_THREADS=$threads tirk -d the '*'" "$base.a" > /dev/null; : > "$base.b") ;;
            esac
        done
        ways=$((ways + 1))
        for threads in 4 64; do
            # script's own first and last lines name the time.
            if ! cmp -s <(sed '1d;$d' "$work/screen-same-$way-1.a") <(sed '1d;$d' "$work/screen-same-$way-$threads.a") ||
               ! cmp -s "$work/screen-same-$way-1.b" "$work/screen-same-$way-$threads.b"; then
                differ=$((differ + 1))
            fi
        done
        rm -f "$work"/screen-same-$way-*
    done
    printf 'same-bytes\t%s of %s differ\n' "$differ" "$((ways * 2))" >> "$screen_results"
}

screen_part() {
    screen_results=$work/screen.tsv
    : > "$screen_results"
    if ! command -v tmux > /dev/null 2>&1 || ! command -v strace > /dev/null 2>&1 || ! command -v script > /dev/null 2>&1; then
        screen_refused="needs tmux, strace and script"
        return 0
    fi
    screen_refused=
    unset TMUX
    screen_terminal
    screen_counts
    screen_same_bytes
}

print_screen() {
    echo "## On a terminal: the goals"
    echo
    if [ -n "${screen_refused:-}" ]; then
        echo "Not measured: the part $screen_refused."
        return 0
    fi
    echo "Every hit of \`the\` in \`/usr/include\` shown in a real terminal, tmux 200x50 with a"
    echo "private server, each command typed at its shell in turn, median wall time of $runs runs"
    echo "after 2 warm-up runs (the time inside the pane's shell: the terminal's own work counts,"
    echo "since the command waits for it once the terminal's buffer is full). \`cat\` shows the bytes"
    echo "Tirk wrote to its terminal, recorded by \`script\`. Writes are counted by \`strace\`."
    echo
    echo "| Case | Measured | Before | Goal |"
    echo "|---|---:|---|---|"
    awk -F'\t' '
        { v[$1] = $2 }
        function verdict(ok) { return ok ? "met" : "not met" }
        END {
            printf "| `tirk -d the '\''*'\''` ÷ `rg -uuu -F the .` in the same terminal | %.2f (%.0f ms ÷ %.0f ms) | 1.54-1.68x | ≤ 1.0x: %s |\n",
                v["tirk"] / v["rg"], v["tirk"] * 1000, v["rg"] * 1000, verdict(v["tirk"] <= v["rg"])
            printf "| the same ÷ `cat` of its bytes in the same terminal | %.2f (%.0f ms ÷ %.0f ms) | 1.6-1.8x | ≤ 1.1x: %s |\n",
                v["tirk"] / v["cat"], v["tirk"] * 1000, v["cat"] * 1000, verdict(v["tirk"] <= 1.1 * v["cat"])
            if ("tirk-before" in v)
                printf "| the same ÷ today'\''s build (`tirk-before`) in the same terminal | %.2f (%.0f ms ÷ %.0f ms) | — | no slower |\n",
                    v["tirk"] / v["tirk-before"], v["tirk"] * 1000, v["tirk-before"] * 1000
            printf "| standard output on the console'\''s terminal, `-d the '\''*'\''`: writes a hit | %.4f (%d writes, %d hits) | 2.1 | ≤ 0.1: %s |\n",
                v["one-terminal-writes"] / v["hits"], v["one-terminal-writes"], v["hits"],
                verdict(v["one-terminal-writes"] <= 0.1 * v["hits"])
            printf "| one thread, the console on a terminal, standard output a file, 200 hits in 20 MB: writes to the terminal | %d | 1, at the end | ≥ 100 as found: %s |\n",
                v["large-file-writes"], verdict(v["large-file-writes"] >= 100)
            printf "| bytes of every stream at 1, 4 and 64 threads: apart, one log, one pipe, one terminal | %s | identical | identical: %s |\n",
                v["same-bytes"], verdict(v["same-bytes"] ~ /^0 of/)
        }' "$screen_results"
    echo
    echo "\`tirk -d the '*' 2>&1 | cat\` on a terminal puts the context lines in the pipe, in order"
    echo "(before: on the screen, apart from the pipe); \`tests/redirected_screen.sh\` checks it."
}
