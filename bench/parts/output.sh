# shellcheck shell=bash
# The goals of showing finds: each goal a pair of commands timed side by side
# in one session, their ratio beside the goal and the ratio measured before.

# The cgroup with a 2-processor quota: cgroup v2's cpu.max where the cpu
# controller is there to be had, else v1's cpu.cfs_quota_us over
# cpu.cfs_period_us. Sets cpu_quota_dir and puts in-2-cpu-quota on PATH (it
# runs its command inside the cgroup), or says in cpu_quota_refused why not.
make_cpu_quota() {
    cpu_quota_dir= cpu_quota_kind= cpu_quota_refused=
    local top own
    top=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
    if [ -n "$top" ] && grep -qw cpu "$top/cgroup.controllers" 2>/dev/null; then
        own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
        cpu_quota_kind="cgroup v2, \`cpu.max\` \`200000 100000\`"
        make_quota_dir "$top${own%/}" || return 0
        if [ ! -e "$cpu_quota_dir/cpu.max" ]; then
            { echo +cpu > "$top${own%/}/cgroup.subtree_control"; } 2>/dev/null ||
                { refuse_cpu_quota "the cpu controller could not be enabled below $top${own%/}"; return 0; }
        fi
        { echo "200000 100000" > "$cpu_quota_dir/cpu.max"; } 2>/dev/null ||
            { refuse_cpu_quota "writing cpu.max in $cpu_quota_dir failed"; return 0; }
    else
        top=$(awk '$3 == "cgroup" && $4 ~ /(^|,)cpu(,|$)/ { print $2; exit }' /proc/mounts)
        if [ -z "$top" ]; then
            cpu_quota_refused="neither cgroup v2 with the cpu controller nor a v1 cpu hierarchy is mounted"
            return 0
        fi
        own=$(awk -F: '$2 ~ /(^|,)cpu(,|$)/ { print $3; exit }' /proc/self/cgroup)
        cpu_quota_kind="cgroup v1, \`cpu.cfs_quota_us\` 200000 over \`cpu.cfs_period_us\` 100000"
        make_quota_dir "$top${own%/}" || return 0
        { echo 100000 > "$cpu_quota_dir/cpu.cfs_period_us" &&
          echo 200000 > "$cpu_quota_dir/cpu.cfs_quota_us"; } 2>/dev/null ||
            { refuse_cpu_quota "writing the quota in $cpu_quota_dir failed"; return 0; }
    fi
    cat > "$work/bin/in-2-cpu-quota" <<EOF
#!/bin/sh
# Runs its command inside the cgroup with a 2-processor quota.
echo \$\$ > "$cpu_quota_dir/cgroup.procs" && exec "\$@"
EOF
    chmod +x "$work/bin/in-2-cpu-quota"
    in-2-cpu-quota true 2>/dev/null ||
        refuse_cpu_quota "a process could not be moved into $cpu_quota_dir"
}

# make_quota_dir PARENT: a fresh child cgroup of PARENT, or a refusal.
make_quota_dir() {
    local dir=$1/tirk-bench-$$
    if ! mkdir "$dir" 2>/dev/null; then
        cpu_quota_refused="the machine refuses a child cgroup (\`mkdir $dir\` failed)"
        return 1
    fi
    cpu_quota_dir=$dir
}

refuse_cpu_quota() {
    cpu_quota_refused="the machine refuses the quota: $1"
    leave_cpu_quota
    rm -f "$work/bin/in-2-cpu-quota"
}

# Removes the cgroup, once nothing runs in it.
leave_cpu_quota() {
    [ -z "${cpu_quota_dir:-}" ] || rmdir "$cpu_quota_dir" 2>/dev/null || true
    cpu_quota_dir=
}

# keyed_case NAME DIR KEY COMMAND [KEY COMMAND]...: time_case on the
# commands, and each one's row with its KEY in front appended to $output_keyed,
# where print_output finds the pairs.
keyed_case() {
    local name=$1 dir=$2
    shift 2
    split_pairs "$@"
    time_case "$name" "$dir" "${pair_commands[@]}"
    tail -n ${#pair_commands[@]} "$results" | paste <(printf '%s\n' "${pair_keys[@]}") - >> "$output_keyed"
}

# output_tree NAME DIR: context lines of the, to files, against ripgrep's lines;
# -d -l frog on all processors, pinned to 2, at 64 threads and in the quota.
output_tree() {
    local name=$1 dir=$2
    local list="tirk -d -l frog '*'" rg_list="rg -uuu -lF frog ."
    local cases=(
        show "tirk -d the '*' > $work/tirk-show.out 2> $work/tirk-show.console"
        rg-show "rg -uuu -F the . > $work/rg-show.out"
        list "$list > $work/tirk.out"
        rg-list "$rg_list > $work/rg.out"
        threads-64 "env TIRK_THREADS=64 $list > $work/tirk-64.out"
        rg-64 "rg -j64 -uuu -lF frog . > $work/rg-64.out")
    if [ "$(nproc)" -ge 2 ]; then
        cases+=(pinned-2 "taskset -c 0-1 $list > $work/tirk-0-1.out"
                rg-pinned-2 "taskset -c 0-1 rg -j2 -uuu -lF frog . > $work/rg-0-1.out")
    fi
    if [ -z "$cpu_quota_refused" ]; then
        cases+=(quota "in-2-cpu-quota $list > $work/tirk-quota.out"
                quota-2 "in-2-cpu-quota env TIRK_THREADS=2 $list > $work/tirk-quota-2.out")
    fi
    keyed_case "$name" "$dir" "${cases[@]}"
}

# output_file: the 1 GiB file's every hit of the to files against ripgrep's
# lines and against the same run to /dev/null; one thread with an absent
# target against cat.
output_file() {
    keyed_case "1 GiB file" bench/corpus \
        show "tirk the big > $work/tirk-show.out 2> $work/tirk-show.console" \
        rg-show "rg -F the big > $work/rg-show.out" \
        null "tirk the big > /dev/null 2>&1" \
        absent-1 "env TIRK_THREADS=1 tirk -l ZQXJKV big > $work/tirk-1.out" \
        cat "cat big > /dev/null"
}

output_part() {
    results=$work/output.tsv
    output_keyed=$work/output-keyed.tsv
    : > "$results"
    : > "$output_keyed"
    make_cpu_quota
    output_tree "\`/usr/include\`" /usr/include
    [ -z "$python_tree" ] || output_tree "Python library tree ($python_files files)" "$python_tree"
    # The big part, run just before, has written the file afresh.
    wants big || write_gib bench/corpus/big
    output_file
    leave_cpu_quota
}

print_output() {
    echo "## Showing finds: the goals"
    echo
    echo "Each row is two commands timed side by side in one session, in turns, median of $runs"
    echo "runs; the ratio is the first's time over the second's (below 1 the first is faster)."
    echo "Before: the ratio measured when the goal was set. Standard output and the console"
    echo "(standard error) go to files unless the row says otherwise."
    echo
    echo "| Case | Input | First (ms) | Second (ms) | Ratio | Before | Goal |"
    echo "|---|---|---:|---:|---:|---|---|"
    local refused=${cpu_quota_refused:-}
    awk -F'\t' -v refused="$refused" -v all="$(nproc)" '
        { t[$2, $1] = $4; if (!($2 in seen)) { seen[$2] = 1; inputs[++n] = $2 } }
        function row(label, input, a, b, before, goal, limit,   r, met) {
            if (!((input, a) in t) || !((input, b) in t)) return
            r = t[input, a] / t[input, b]
            met = limit == "" ? goal : goal ": " (r <= limit ? "met" : "not met")
            printf "| %s | %s | %.1f | %.1f | %.2f | %s | %s |\n", label, input,
                   t[input, a] * 1000, t[input, b] * 1000, r, before, met
        }
        function refused_row(label, input) {
            printf "| %s | %s | — | — | — | 1.16-1.54x | ≤ 1.05x: not measured, %s |\n",
                   label, input, refused
        }
        END {
            file = "1 GiB file"
            row("every hit of `the`: `tirk the big` ÷ `rg -F the big`", file,
                "show", "rg-show", "0.34-0.37x", "≤ 0.3x", 0.3)
            for (i = 1; i <= n; i++) if (inputs[i] != file) {
                python = inputs[i] ~ /Python/
                row("context lines: `tirk -d the '\''*'\''` ÷ `rg -uuu -F the .`", inputs[i],
                    "show", "rg-show", python ? "0.52-0.56x" : "0.39-0.44x",
                    python ? "≤ 0.45x" : "≤ 0.35x", python ? 0.45 : 0.35)
            }
            for (i = 1; i <= n; i++) if (inputs[i] != file)
                row("all " all " processors: `tirk -d -l frog '\''*'\''` ÷ `rg -uuu -lF frog .`",
                    inputs[i], "list", "rg-list", "0.5-0.65x", "no slower (≤ 0.65x)", 0.65)
            for (i = 1; i <= n; i++) if (inputs[i] != file)
                row("pinned to 2 (`taskset -c 0-1`): `-d -l` ÷ `rg -j2`", inputs[i],
                    "pinned-2", "rg-pinned-2", "0.83-0.94x", "≤ 0.7x", 0.7)
            for (i = 1; i <= n; i++) if (inputs[i] != file) {
                row("`TIRK_THREADS=64` ÷ the default, `-d -l`", inputs[i],
                    "threads-64", "list", "2.5x", "≤ 1.2x", 1.2)
                row("(for comparison) `rg -j64` ÷ ripgrep'\''s default", inputs[i],
                    "rg-64", "rg-list", "1.1x", "—", "")
            }
            for (i = 1; i <= n; i++) if (inputs[i] != file) {
                if (refused != "")
                    refused_row("2-processor quota: the default ÷ `TIRK_THREADS=2`, `-d -l`", inputs[i])
                else
                    row("2-processor quota: the default ÷ `TIRK_THREADS=2`, `-d -l`", inputs[i],
                        "quota", "quota-2", "1.16-1.54x", "≤ 1.05x", 1.05)
            }
            row("one thread, absent target: `TIRK_THREADS=1 tirk -l ZQXJKV big` ÷ `cat big > /dev/null`",
                file, "absent-1", "cat", "1.42-1.68x", "≤ 1.0x", 1.0)
            row("every hit of `the`: `> /dev/null 2>&1` ÷ to files", file,
                "null", "show", "1.8x", "≤ 1.1x", 1.1)
        }' "$output_keyed"
    cat <<'EOF'

Notes on the goals:
- The trees' rows run in the tree's top, the file's in `bench/corpus` on the 1 GiB
  file `big` (the headers repeated). Context lines and ripgrep's matching lines
  go to files alike, so neither has a terminal.
- "No slower" for `-d -l` on all processors is read as no slower than the ratio
  measured before, at its high end.
- The `/dev/null` row is the one run with output to `/dev/null`; it is timed against
  Tirk itself, so no peer can take `/dev/null` as leave to stop early.
EOF
    if [ -z "${cpu_quota_refused:-}" ]; then
        echo "- The quota: $cpu_quota_kind,"
        echo "  on a child cgroup made for the run and removed after it; both commands run inside"
        echo "  it (\`in-2-cpu-quota\`, a script that moves itself into the cgroup and runs the"
        echo "  command). The quota is kept per period of 100 ms, so a run shorter than a period"
        echo "  may use more than 2 processors' time before it is throttled: the longer tree tells."
    fi
}
