# shellcheck shell=bash
# Tirk's peak resident memory at several thread counts.

memory_threads=(1 3 4 16 64 256)
many_count=22000
many_size=300000

# make_slices DIR COUNT SIZE: COUNT files, each the headers' first SIZE
# bytes, in directories of 1,000 below DIR.
make_slices() {
    python3 - "$1" "$2" "$3" "$headers" <<'EOF'
import os, sys
top, count, size, source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(source, "rb") as f:
    block = f.read(size)
for i in range(count):
    directory = os.path.join(top, "d%03d" % (i // 1000))
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "f%03d.h" % (i % 1000)), "wb") as f:
        f.write(block)
EOF
}

# 22,000 files of 300 KB (a slice of the headers) in 22 directories of 1,000,
# fewer when the disk is short: made once, kept with a note of its shape.
make_many() {
    local shape done=bench/corpus/many.done
    if [ -e "$done" ]; then
        read -r many_count many_size < "$done"
        return
    fi
    rm -rf bench/corpus/many
    local avail spare=$((4 * 1024 * 1024 * 1024))
    avail=$(df -B1 --output=avail bench/corpus | tail -n 1)
    if [ "$avail" -lt $((many_count * many_size + spare)) ]; then
        many_count=$(( (avail - spare) / many_size / 1000 * 1000 ))
        [ "$many_count" -ge 1000 ] || { many_count=0; return; }
    fi
    echo "making $many_count files of $many_size bytes" >&2
    make_slices bench/corpus/many "$many_count" "$many_size"
    shape="$many_count $many_size"
    echo "$shape" > "$done"
}

# 20 MB of the byte a, no line break.
make_dense() {
    local file=bench/corpus/dense
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 20000000 ] && return
    head -c 20000000 /dev/zero | tr '\0' a > "$file"
}

# 20 MB of "frog" every 9 bytes, no line break: a hit every 9 bytes.
make_frogs() {
    local file=bench/corpus/frogs
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" = 19999998 ] && return
    python3 -c 'import sys; sys.stdout.write("frogabcde" * 2222222)' > "$file"
}

# 100,000 files of 3 KB (the start of the headers) in 100 directories of
# 1,000: made once, kept.
make_small() {
    local done=bench/corpus/small.done
    [ -e "$done" ] && return
    rm -rf bench/corpus/small
    echo "making 100,000 files of 3 KB" >&2
    make_slices bench/corpus/small 100000 3000
    touch "$done"
}

# 2,200 levels, each a directory a and a small file f; the path is longer than
# PATH_MAX, so it is made a level at a time from the level above.
make_deep() {
    local done=bench/corpus/deep.done
    [ -e "$done" ] && return
    rm -rf bench/corpus/deep
    echo "making a tree 2,200 levels deep" >&2
    python3 - bench/corpus/deep 2200 <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
level = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for _ in range(int(sys.argv[2])):
    small = os.open("f", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644, dir_fd=level)
    os.write(small, b"a small file\n")
    os.close(small)
    os.mkdir("a", dir_fd=level)
    below = os.open("a", os.O_RDONLY | os.O_DIRECTORY, dir_fd=level)
    os.close(level)
    level = below
os.close(level)
EOF
    touch "$done"
}

# One directory of 1,000,000 empty files, when the file system has the inodes
# to spare; million_skipped says why not.
make_million() {
    local done=bench/corpus/million.done
    million_skipped=
    [ -e "$done" ] && return
    local free
    free=$(df --output=iavail bench/corpus | tail -n 1)
    if [ "$free" -lt 1100000 ]; then
        million_skipped="skipped: \`df -i\` shows $free free inodes, 1,100,000 wanted"
        return
    fi
    rm -rf bench/corpus/million
    echo "making a directory of 1,000,000 files" >&2
    python3 - bench/corpus/million 1000000 <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
top = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
for i in range(int(sys.argv[2])):
    os.close(os.open("f%07d" % i, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=top))
os.close(top)
EOF
    touch "$done"
}

# memory_case NAME DIR GOAL CONSOLE ARGUMENT...: Tirk's peak RSS in DIR at each
# thread count, the largest of $memory_runs runs, and its exit status; appends
# "name<TAB>goal<TAB>threads<TAB>peak KiB<TAB>status<TAB>same" rows, where
# same says whether standard output and error match one thread's. GOAL is a
# number of MiB or "1.2x" (of one thread's peak). With CONSOLE "console" the
# run has no controlling terminal and its output goes to /dev/null.
memory_case() {
    local name=$1 dir=$2 goal=$3 console=$4
    shift 4
    local n run peak status same line out err
    for n in "${memory_threads[@]}"; do
        peak=0 status=0
        out=$work/memory-$n.out err=$work/memory-$n.err
        for ((run = 0; run < memory_runs; run++)); do
            if [ "$console" = console ]; then
                (cd "$dir" && /usr/bin/time -o "$work/time.txt" -f '%M %x' \
                    env TIRK_THREADS="$n" tirk "$@" > /dev/null 2>&1) || true
            else
                (cd "$dir" && /usr/bin/time -o "$work/time.txt" -f '%M %x' \
                    env TIRK_THREADS="$n" tirk "$@" > "$out" 2> "$err") || true
            fi
            line=$(tail -n 1 "$work/time.txt")
            [ "${line% *}" -le "$peak" ] || peak=${line% *}
            [ "${line#* }" = 0 ] || status=${line#* }
        done
        same=—
        if [ "$console" != console ]; then
            same=yes
            cmp -s "$out" "$work/memory-1.out" && cmp -s "$err" "$work/memory-1.err" || same=no
        fi
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$goal" "$n" "$peak" "$status" "$same" >> "$memory_rows"
    done
}

memory_part() {
    memory_rows=$work/memory.tsv
    : > "$memory_rows"
    make_many
    make_dense
    make_frogs
    make_small
    make_deep
    make_million
    if [ "$many_count" -gt 0 ]; then
        memory_case "$(with_commas "$many_count") files of $((many_size / 1000)) KB, \`-d -l frog '*'\`" \
            bench/corpus/many 16 files -d -l frog '*'
    fi
    memory_case "20 MB of \`a\`, show finds of \`a\`" bench/corpus 16 console a dense
    memory_case "20 MB of \`frog\` every 9 bytes, every hit shown" bench/corpus 16 console frog frogs
    memory_case "100,000 files of 3 KB, every hit of \`the\` shown" bench/corpus/small 16 console -d the '*'
    memory_case "2,200 levels deep, \`-d -l frog '*'\`" bench/corpus/deep 16 files -d -l frog '*'
    if [ -z "$million_skipped" ]; then
        memory_case "1,000,000 files in one directory, \`-l frog '*'\`" \
            bench/corpus/million 1.2x files -l frog '*'
    fi
    memory_case "\`/usr/include\`, \`-d -l frog '*'\`" /usr/include 16 files -d -l frog '*'
}

print_memory() {
    echo "## Peak resident memory"
    echo
    echo "Tirk's maximum resident set size (\`/usr/bin/time -f %M\`) in MiB, the largest of"
    echo "$memory_runs runs at each \`TIRK_THREADS\`. A run that ends with a status other than 0"
    echo "shows it; \`≠\` marks output (standard output and error) that differs from one thread's."
    echo "Goal: at most 16 MiB, and for the directory of 1,000,000 files at most 1.2 × one"
    echo "thread's peak."
    echo
    local n header="| Case |" rule="|---|"
    for n in "${memory_threads[@]}"; do
        header+=" $n |"
        rule+="---:|"
    done
    echo "$header Goal |"
    echo "$rule---|"
    awk -F'\t' '
        function flush(  met, i) {
            if (name == "") return
            met = 1
            for (i = 1; i <= count; i++) {
                if (goal == "1.2x") { if (peak[i] > 1.2 * peak[1]) met = 0 }
                else if (peak[i] > goal * 1024) met = 0
            }
            wanted = goal == "1.2x" ? sprintf("≤ 1.2 × one thread (%.1f)", peak[1] / 1024) : "≤ " goal " MiB"
            printf "| %s |%s %s: %s |\n", name, cells, wanted, met ? "met" : "not met"
        }
        $1 != name { flush(); name = $1; goal = $2; cells = ""; count = 0 }
        {
            peak[++count] = $4
            cell = sprintf(" %.1f", $4 / 1024)
            if ($5 != 0) cell = cell " (status " $5 ")"
            if ($6 == "no") cell = cell " ≠"
            cells = cells cell " |"
        }
        END { flush() }' "$memory_rows"
    [ -z "$many_count" ] || [ "$many_count" -gt 0 ] ||
        echo "- The many files case was skipped: the disk has less than 4 GiB beyond 1,000 such files."
    [ -z "${million_skipped:-}" ] || echo "- The directory of 1,000,000 files was $million_skipped."
    cat <<EOF

Notes on memory:
- The many files are $(with_commas "$many_count") copies of the headers' first $many_size bytes in
  directories of 1,000; the files of the million are empty; each level of the deep tree
  holds a directory \`a\` and a file of 13 bytes. They are made once under
  \`bench/corpus/\` and kept (remove \`bench/corpus/*.done\` to remake them).
- The deep tree's paths grow by 2 characters a level, so they pass the 4,095 a path may
  hold before level 2,200 (the deeper the checkout, the sooner): there the walk
  stops with status 5, on every thread count alike.
- The dense case runs with standard output and error to \`/dev/null\`: the console is
  standard error, so every context line is written.
EOF
}

