# shellcheck shell=bash
# The round's goals in one table, from the read and output parts' sessions:
# each row the Tirk under test against its peer (or against today's build),
# and the same ratio for today's build from the same session.

# Prints nothing unless the read or the output part ran.
print_round_goals() {
    wants read || wants output || return 0
    echo "## The goals of the search at the machine's width"
    echo
    echo "From this run's read and output parts: medians with the range from the fastest run to"
    echo "the slowest. Today's build (\`tirk-before\`) ran beside the Tirk under test in each"
    echo "session, so its ratio is measured under the same load. Set from: the figures the goal was"
    echo "set from, on this kind of machine."
    echo
    echo "| Case | Input | Tirk (ms) | Against (ms) | Ratio | Today's build (ms) | Its ratio | Set from | Goal |"
    echo "|---|---|---|---|---:|---|---:|---|---|"
    local read_rows=$work/read.tsv output_rows=$work/output-keyed.tsv pairs=$work/before-after.tsv
    [ -e "$read_rows" ] || read_rows=/dev/null
    [ -e "$output_rows" ] || output_rows=/dev/null
    [ -e "$pairs" ] || pairs=/dev/null
    awk -F'\t' -v fs="${read_fs:-ext4}" '
        FILENAME == ARGV[1] { t[$1, $2] = $3; lo[$1, $2] = $4; hi[$1, $2] = $5; next }
        FILENAME == ARGV[2] {
            t[$2, $1] = $4; command[$2, $1] = $3
            if ($2 ~ /Python/) python = $2
            next
        }
        { before[$1, $2] = $9; before_lo[$1, $2] = $10; before_hi[$1, $2] = $11; before_p90[$1, $2] = $13
          after_lo[$1, $2] = $5; after_hi[$1, $2] = $6 }
        function ms(m, a, b) { return a == "" ? sprintf("%.1f", m * 1000) : sprintf("%.1f (%.1f-%.1f)", m * 1000, a * 1000, b * 1000) }
        function verdict(r, limit) { return r <= limit ? "met" : "not met" }
        # A read row: KEY against AGAINST, and KEY-before against AGAINST.
        function read_row(label, input, c, key, against, was, goal, limit,   r, rb, today) {
            if (!((c, key) in t) || !((c, against) in t)) return
            r = t[c, key] / t[c, against]
            today = "—"; rb = "—"
            if (against != key "-before" && (c, key "-before") in t) {
                today = ms(t[c, key "-before"], lo[c, key "-before"], hi[c, key "-before"])
                rb = sprintf("%.2f", t[c, key "-before"] / t[c, against])
            }
            printf "| %s | %s | %s | %s | %.2f | %s | %s | %s | %s: %s |\n", label, input,
                   ms(t[c, key], lo[c, key], hi[c, key]), ms(t[c, against], lo[c, against], hi[c, against]),
                   r, today, rb, was, goal, verdict(r, limit)
        }
        # An output row: KEY against AGAINST in the session NAME; LIMIT "spread" for no
        # slower than today'\''s build beyond the run-to-run spread.
        function output_row(label, name, key, against, was, goal, limit,   r, c, rb, today, met, b) {
            if (!((name, key) in t) || !((name, against) in t)) return
            r = t[name, key] / t[name, against]
            c = command[name, key]
            today = "—"; rb = "—"
            if ((name, c) in before) {
                b = before[name, c]
                today = ms(b, before_lo[name, c], before_hi[name, c])
                rb = sprintf("%.2f", b / t[name, against])
            }
            if (limit == "spread")
                met = !((name, c) in before) ? "not measured (no build to compare)" : \
                      (t[name, key] <= before_p90[name, c] ? "met" : "not met")
            else
                met = verdict(r, limit)
            printf "| %s | %s | %s | %s | %.2f | %s | %s | %s | %s: %s |\n", label, name,
                   ms(t[name, key], after_lo[name, c], after_hi[name, c]),
                   ms(t[name, against]), r, today, rb, was, goal, met
        }
        END {
            read_row("one thread, 1 GiB, absent target, ÷ `cat`", "4 KiB appends, " fs,
                     "corpus|appended|cached", "one", "cat", "1.14-1.26", "≤ 1.1", 1.1)
            read_row("", "4 MiB blocks, " fs, "corpus|blocks|cached", "one", "cat", "1.26-1.47", "≤ 1.1", 1.1)
            read_row("all threads on 7 processors, the same 1 GiB, ÷ today'\''s build", "4 MiB blocks, " fs,
                     "corpus|blocks|cached", "seven", "seven-before", "13.4-15.2 ms", "≤ 0.8", 0.8)
            read_row("", "4 KiB appends, " fs, "corpus|appended|cached", "seven", "seven-before",
                     "18.7-21.5 ms", "≤ 0.8", 0.8)
            read_row("", "4 MiB blocks, tmpfs", "tmpfs|blocks|cached", "seven", "seven-before",
                     "16.3-18.2 ms", "≤ 0.8", 0.8)
            read_row("", "4 KiB appends, tmpfs", "tmpfs|appended|cached", "seven", "seven-before",
                     "—", "≤ 0.8", 0.8)
            output_row("every hit of `the` to files, ÷ `rg -F` (`rg -uuu -F` in the trees)", "1 GiB file",
                       "show", "rg-show", "0.21-0.27", "≤ 0.2", 0.2)
            output_row("", "`/usr/include`", "show", "rg-show", "0.35-0.39", "≤ 0.3", 0.3)
            if (python != "")
                output_row("", python, "show", "rg-show", "0.37-0.54", "≤ 0.33", 0.33)
            output_row("`-d -l`, all processors, ÷ `rg -uuu -lF`", "`/usr/include`", "list", "rg-list",
                       "0.38", "no slower than today'\''s build", "spread")
            if (python != "")
                output_row("", python, "list", "rg-list", "0.32", "no slower than today'\''s build", "spread")
        }' "$read_rows" "$output_rows" "$pairs"
    echo
    echo "\"No slower than today's build\": the median is at most today's build's 90th percentile in"
    echo "the same session. The read rows' files are written afresh in 4 KiB appends or 4 MiB"
    echo "writes; the 1 GiB file of the output rows is written in 4 MiB writes."
    if [ -s "$work/before-after.tsv" ]; then
        awk -F'\t' '{ n++; if ($4 > $13) slower++; else if ($4 < $12) faster++ }
            END { printf "Every other row (the table \"Before and after\"): %d commands on both builds, %d slower than the spread, %d faster.\n",
                         n, slower, faster }' "$work/before-after.tsv"
    fi
}
