# shellcheck shell=bash
# -l on a 1 GiB file whose first line holds the target.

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

