# The README is accurate: every example in a console block, run in a copy of
# examples/ on an 80x25 terminal, shows exactly what the README shows; every
# command of a sh block is one that CI or a test runs word for word; and the
# README's claims about unquoted and directory wildcards hold.
# Usage: bash readme_examples.sh <tirk binary> <source dir>
set -euo pipefail
tirk=$(realpath "$1")
source_dir=$(realpath "$2")
readme=$source_dir/README.md
. "$source_dir/tests/lib/screen.sh"
need tmux grep

fail() { echo "readme: $*" >&2; failed=1; }
failed=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
cp -r "$source_dir/examples" "$dir/examples"
examples=$(realpath "$dir/examples")
# The README shows the walk's full paths as they read in a clone in ~/tirk.
shown_examples=/home/you/tirk/examples

# Splits the README's fenced blocks into files: block.N.sh, block.N.console.
awk -v out="$dir" '
    /^```/ && !inside { inside = 1; n++; kind = substr($0, 4); file = out "/block." n "." kind; printf "" > file; next }
    /^```/ && inside  { inside = 0; close(file); next }
    inside            { print > file }
' "$readme"

# sh blocks: each command must be run as written by .ci/run, a CI step or a test.
runners=("$source_dir/.ci/run")
for runner in "$source_dir"/.ci/steps/*.sh "$source_dir"/tests/*.sh; do
    [ "$runner" = "$source_dir/tests/readme_examples.sh" ] || runners+=("$runner")
done
sh_commands=0
for block in "$dir"/block.*.sh; do
    [ -e "$block" ] || continue
    while IFS= read -r command; do
        case $command in ''|'#'*) continue ;; esac
        sh_commands=$((sh_commands + 1))
        grep -qF -- "$command" "${runners[@]}" || fail "no test or CI step runs: $command"
    done < "$block"
done
[ "$sh_commands" -gt 0 ] || fail "found no sh blocks"

# Drops trailing empty lines.
trim() { sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }

# Runs one console command and compares the screen with the lines shown.
check_example() {
    local command=$1 shown=$2 screen
    screen=$(screen_of "$examples" "$(dirname "$tirk")" "$command") || { fail "$command did not end"; return; }
    screen=$(printf '%s\n' "$screen" | sed '$d' | sed "s|$examples|$shown_examples|g" | trim)
    shown=$(printf '%s\n' "$shown" | trim)
    [ "$screen" = "$shown" ] || fail "\$ $command
the README shows:
$shown
the terminal shows:
$screen"
}

# console blocks: "$ command" lines, each followed by what it shows.
examples_run=0
for block in "$dir"/block.*.console; do
    [ -e "$block" ] || continue
    command='' shown=''
    while IFS= read -r line; do
        if [ "${line#'$ '}" != "$line" ]; then
            [ -z "$command" ] || check_example "$command" "$shown"
            command=${line#'$ '} shown=''
            examples_run=$((examples_run + 1))
        else
            shown+=$line$'\n'
        fi
    done < "$block"
    [ -z "$command" ] || check_example "$command" "$shown"
done
[ "$examples_run" -gt 0 ] || fail "found no console examples"

# Unquoted, *.txt is two names: one word too many, the usage screen, status 3.
screen=$(screen_of "$examples" "$(dirname "$tirk")" 'tirk frog *.txt')
case $screen in *'Usage:'*'[status 3]') ;; *) fail "unquoted *.txt: $screen" ;; esac
# A pattern holding a directory is refused.
screen=$(screen_of "$examples" "$(dirname "$tirk")" "tirk frog 'lake/*.txt'")
case $screen in *'file cannot be both wild and have a directory'*) ;; *) fail "lake/*.txt: $screen" ;; esac

[ "$failed" = 0 ] || exit 1
echo "ok: $examples_run examples, $sh_commands commands"
