# shellcheck shell=bash
# The run-to-run spread: percentiles of many runs of Tirk and of ripgrep on
# each tree.

spread_part() {
    spread_rows=$work/spread.tsv
    : > "$spread_rows"
    spread_case "\`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || spread_case "Python library tree ($python_files files)" "$python_tree"
}

# spread_case NAME DIR: $spread_runs runs of Tirk and of ripgrep in DIR; appends
# "name<TAB>command<TAB>runs<TAB>p10<TAB>median<TAB>p90" rows (seconds).
spread_case() {
    local name=$1 dir=$2
    time_commands "$name, spread" "$dir" "$spread_runs" \
        "tirk -d -l frog '*' > $work/tirk.out" "rg -uuu -lF frog . > $work/rg.out"
    PYTHONPATH=$root/bench/parts python3 -B - "$work/session.json" "$name" >> "$spread_rows" <<'EOF'
import json, sys
from alternate import percentile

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

