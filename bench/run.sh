#!/usr/bin/env bash
# Times Tirk against GNU grep, ripgrep and ugrep on literal search, and
# against today's build beside it, and prints Markdown tables: the median of
# every tool in each case, Tirk's time divided by ripgrep's under the same
# processors, the run-to-run spread, and Tirk's peak resident memory at
# several thread counts, each beside its goal; then every command on both
# builds, and the README's Speed tables filled from the run.
#
#   bash bench/run.sh
#
# Settings, all optional:
#   TIRK_BENCH_ONLY=trees,spread,big,first,output,screen,memory,read,handoffs,micro
#                              the parts to run (default: all of them); goals
#                              stands for read,output, the parts the table of
#                              the search's goals is made from
#   TIRK_BENCH_BINARY=path     time this binary instead of building Tirk
#   TIRK_BENCH_BASELINE=rev    the revision to run beside it, built in Release
#                              under bench/baseline/ (default the tag
#                              baseline-e1426bf; none: no comparison)
#   TIRK_BENCH_RUNS=n          timed runs per command (default 10)
#   TIRK_BENCH_SPREAD_RUNS=n   runs per command for the spread (default 30)
#   TIRK_BENCH_MEMORY_RUNS=n   runs per thread count for peak memory, the
#                              largest kept (default 3)
#   TIRK_BENCH_PYTHON_TREE=dir the Python library tree (default: the library
#                              of the python3 on PATH)
#
# The parts:
#   trees   /usr/include and the Python library tree: Tirk against ripgrep on
#           all processors, pinned to 7 and to 2 (taskset), and on one thread;
#           and every peer listing the files that hold a common identifier
#   spread  the 10th and 90th percentile of 30 runs on each tree
#   big     the 1 GiB file: -l with and without hits, -i, and show finds
#   first   -l on a 1 GiB file whose first line holds the target
#   output  the goals of showing finds, each a pair timed side by side: every
#           hit in the 1 GiB file to files against rg -F; the trees with
#           context lines to files against rg -uuu -F, and -d -l against
#           rg -uuu -lF; pinned to 2 processors against rg -j2; 64 threads
#           against the default; the default in a cgroup with a 2-processor
#           quota against TIRK_THREADS=2; one thread on the 1 GiB file with an
#           absent target against cat; and output to /dev/null against the
#           same run to files. Each row shows its ratio beside the goal. The
#           quota needs a cgroup of its own (cgroup v2's cpu.max, else v1's
#           cpu.cfs_quota_us, so root): where the machine refuses one, the
#           row says so
#   screen  what Tirk writes to a terminal: every hit of "the" in /usr/include
#           in tmux 200x50 against rg -uuu -F and against cat of Tirk's own
#           bytes; writes a hit with standard output on the console's
#           terminal; writes as a large file's hits are found at one thread;
#           the same bytes at 1, 4 and 64 threads to every destination
#           (needs tmux, strace and script)
#   memory  Tirk's peak RSS at 1, 3, 4, 16, 64 and 256 threads: many files of
#           300 KB, dense hits (20 MB of a; 20 MB of frog every 9 bytes;
#           100,000 small files with every hit shown), a deep tree, a
#           directory of 1,000,000 files,
#           /usr/include
#   read    one thread against cat on 1 GiB files written in 4 KiB appends
#           and in 4 MiB writes, on the corpus's file system and on tmpfs,
#           cached (with all threads on processors 0-6 beside them) and cold
#           (the page cache dropped before each run, where the machine
#           allows); the Python library at one CPU against ripgrep, and cold;
#           a 5 GiB file with holes and three hits
#   handoffs  -d -l on 7 processors against one thread on one divided by 7;
#           pinned to 2 against rg -j2 in five sessions; the peak RSS on one
#           processor with every hit shown, against ripgrep's
#   micro   the matcher's microbenchmarks, and the serial write of a run's
#           output to a file against 7 threads writing it at offsets given
#           beforehand (bench/offset_writes.cpp; both only with the Release
#           build)
#
# Each part is bench/parts/NAME.sh: NAME_part runs its cases, print_NAME
# prints its tables; the header gives each part's time. bench/parts/common.sh holds what they
# share: the peers' install, the two builds, the corpus, the one side-by-side
# timing (time_commands, and time_case on it; bench/parts/alternate.py runs
# the commands of a session in turns), the table of every command and the one
# of both builds. bench/parts/goals.sh prints the goals of the search at the
# machine's width from the read and output parts; bench/parts/readme.py the
# README's Speed tables, laid out as there, from every part that ran.
#
# How long: the whole run takes about M minutes on a quiet machine of 15
# processors once the corpus is made (the first run makes the memory corpus,
# some N minutes more); goals about G minutes.
#
# Unless TIRK_BENCH_BINARY is set, it builds Tirk in Release (build-release/).
# It installs missing peers from the distribution's packages and makes its
# corpus under bench/corpus/ (git-ignored): the 1 GiB files are written afresh
# at every run, the memory corpus is made once and kept. The files are read
# once before timing, so the figures are for cached files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${TIRK_BENCH_RUNS:-10}
spread_runs=${TIRK_BENCH_SPREAD_RUNS:-30}
memory_runs=${TIRK_BENCH_MEMORY_RUNS:-3}
all_parts=trees,spread,big,first,output,screen,memory,read,handoffs,micro
parts=${TIRK_BENCH_ONLY:-$all_parts}
parts=${parts//goals/read,output}
export LC_ALL=C  # every tool compares bytes, as Tirk does

# shellcheck source-path=SCRIPTDIR/..
source bench/parts/common.sh
source bench/parts/trees.sh
source bench/parts/spread.sh
source bench/parts/big.sh
source bench/parts/first.sh
source bench/parts/output.sh
source bench/parts/screen.sh
source bench/parts/memory.sh
source bench/parts/read.sh
source bench/parts/handoffs.sh
source bench/parts/micro.sh
source bench/parts/goals.sh

# run_part NAME: the part's cases, its time in seconds added to part_times.
run_part() {
    local start=$SECONDS
    "$1_part"
    part_times+="${part_times:+, }$1 $((SECONDS - start)) s"
}

main() {
    check_parts
    load_at_start=$(cut -d' ' -f1 /proc/loadavg)
    local start=$SECONDS
    install_missing
    work=$(mktemp -d)
    trap 'leave_cpu_quota; leave_read; rm -rf "$work"' EXIT
    setup_tirk
    setup_baseline
    find_python_tree
    make_headers
    if wants trees || wants spread || wants output || wants screen || wants memory || wants handoffs; then
        warm_trees
    fi
    part_times="builds and set-up $((SECONDS - start)) s"
    local part
    for part in ${all_parts//,/ }; do
        if wants "$part"; then run_part "$part"; fi
    done
    part_times+="; in all $((SECONDS - start)) s"
    print_header
    print_round_goals; echo
    if wants trees; then print_trees; echo; fi
    if wants spread; then print_spread; echo; fi
    if wants big; then print_big; echo; fi
    if wants first; then print_first; echo; fi
    if wants output; then print_output; echo; fi
    if wants screen; then print_screen; echo; fi
    if wants memory; then print_memory; echo; fi
    if wants read; then print_read; echo; fi
    if wants handoffs; then print_handoffs; echo; fi
    print_before_after
    print_table
    if wants micro; then print_micro; echo; fi
    python3 bench/parts/readme.py "$work" "$(nproc)" "${read_fs:-}"
}

main "$@"
