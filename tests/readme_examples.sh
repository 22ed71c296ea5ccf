# The README and the man page are accurate: every example in a console block,
# run in a copy of examples/ on an 80x25 terminal (as user nobody when run as
# root, so a directory may be closed to it), shows exactly what the README
# shows; every command of the man page's EXAMPLES is one of them; every
# command of a sh block is one that CI or a test runs word for word; and the
# README's claims about unquoted and directory wildcards, list lines and the
# read buffer's dots hold.
# Usage: bash readme_examples.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
readme=$source_dir/README.md
need tmux grep less script find sort setpriv

fail() { echo "readme: $*" >&2; failed=1; }
failed=0
cp -r "$source_dir/examples" "$dir/examples"
examples=$(realpath "$dir/examples")
# A copy of the binary anyone may run, wherever the build sits.
mkdir "$dir/bin"
cp "$tirk" "$dir/bin/tirk"
tirk=$dir/bin/tirk
screen_user=nobody
[ "$(id -u)" != 0 ] || chown -R nobody "$examples"
# The README shows the walk's full paths as they read in a clone in ~/tirk.
shown_examples=/home/you/tirk/examples

# Splits the README's fenced blocks into files: block.N.sh, block.N.console.
awk -v out="$dir" '
    /^```/ && !inside { inside = 1; n++; kind = substr($0, 4); file = out "/block." n "." kind; printf "" > file; next }
    /^```/ && inside  { inside = 0; close(file); next }
    inside            { print > file }
' "$readme"
blocks=$(grep -c '^```' "$readme")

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
# When another command follows in the block, the shell's prompt ("$ ") is
# shown after it: on a row of its own, that row is the next command's, but
# after output that ends without a line break it follows on the same row.
check_example() {
    local command=$1 shown=$2 followed=$3 screen
    [ "$followed" = 0 ] || command+=$'\n'"printf '\$ '"
    screen=$(screen_of "$examples" "$(dirname "$tirk")" "$command") || { fail "$command did not end"; return; }
    screen=$(printf '%s\n' "$screen" | sed '$d' | sed "s|$examples|$shown_examples|g")
    [ "$followed" = 0 ] || screen=$(printf '%s\n' "$screen" | sed '${/^\$$/d}')
    screen=$(printf '%s\n' "$screen" | trim)
    shown=$(printf '%s\n' "$shown" | trim)
    [ "$screen" = "$shown" ] || fail "\$ ${1}
the README shows:
$shown
the terminal shows:
$screen"
}

# console blocks: "$ command" lines, each followed by what it shows. A prompt
# may also stand after the output on its row ("names.txt$ command"), or fill
# the row's last two columns, the command then on the row below.
examples_run=0
console_commands=$dir/console_commands
# In the README's order: an example may use what an earlier one made.
for ((n = 1; n <= blocks; n++)); do
    block=$dir/block.$n.console
    [ -e "$block" ] || continue
    command='' shown='' typed_below=0
    while IFS= read -r line; do
        next=''
        if [ "$typed_below" = 1 ]; then
            next=${line# } typed_below=0
        elif [ "${line#'$ '}" != "$line" ]; then
            next=${line#'$ '}
        elif [ -n "$command" ] && [ "${line#?*'$ '}" != "$line" ]; then
            shown+=${line%%'$ '*}\$$'\n'
            next=${line#*'$ '}
        else
            shown+=$line$'\n'
            [ "${#line}" -lt 79 ] || [ "${line%'$'}" = "$line" ] || typed_below=1
        fi
        if [ -n "$next" ]; then
            [ -z "$command" ] || check_example "$command" "$shown" 1
            command=$next shown=''
            printf '%s\n' "$command" >> "$console_commands"
            examples_run=$((examples_run + 1))
        fi
    done < "$block"
    [ -z "$command" ] || check_example "$command" "$shown" 0
done
[ "$examples_run" -gt 0 ] || fail "found no console examples"

# The man page's EXAMPLES: each command (a line of an example block; in a block
# that shows a run, its "$ " line) is one the README's console examples run.
man_commands=0
while IFS= read -r command; do
    man_commands=$((man_commands + 1))
    case $command in *'\'*) fail "man page EXAMPLES: an escape left in: $command" ;; esac
    grep -qxF -- "$command" "$console_commands" || fail "man page EXAMPLES: no README example runs: $command"
done < <(awk '
    /^\.SH / { in_examples = ($0 == ".SH EXAMPLES") }
    in_examples && /^\.EX/ { inside = 1; n = 0; shows_run = 0; next }
    in_examples && /^\.EE/ {
        inside = 0
        for (i = 1; i <= n; i++)
            if (!shows_run) print lines[i]; else if (substr(lines[i], 1, 2) == "$ ") print substr(lines[i], 3)
        next
    }
    inside { lines[++n] = $0; if (substr($0, 1, 2) == "$ ") shows_run = 1 }
' "$source_dir/doc/tirk.1" | sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\(dq/"/g' -e 's/\\e/\\/g' -e 's/\\&//g')
[ "$man_commands" -gt 0 ] || fail "found no man page EXAMPLES"

# Plain output, standard error a pipe with standard output, in the examples' copy.
plain() { (cd "$examples" && "$tirk" "$@" 2>&1); }

# Unquoted, *.txt is two names: one word too many, the usage screen, status 3.
screen=$(screen_of "$examples" "$(dirname "$tirk")" 'tirk frog *.txt')
case $screen in *'Usage:'*'[status 3]') ;; *) fail "unquoted *.txt: $screen" ;; esac
# A pattern holding a directory is refused.
screen=$(screen_of "$examples" "$(dirname "$tirk")" "tirk frog 'lake/*.txt'")
case $screen in *'file cannot be both wild and have a directory'*) ;; *) fail "lake/*.txt: $screen" ;; esac
# Unquoted with one match: that file alone is searched, and -d walks nothing.
screen=$(screen_of "$examples" "$dir/bin" 'cd lake && tirk -d frog *.txt')
[ "$(printf '%s\n' "$screen" | sed -n 2p)" = reeds.txt ] && [ "$(printf '%s\n' "$screen" | grep -c frog)" = 1 ] ||
    fail "lake, unquoted *.txt, -d: $screen"

# The status-5 transcript is an ordinary user's: root enters the closed
# directory too, and the walk ends with status 0, the same names, no message.
if [ "$(id -u)" = 0 ]; then
    screen=$(screen_user='' screen_of "$examples" "$(dirname "$tirk")" "tirk -d -l frog '*.txt'; echo \" \$?\"")
    root_shows=$(printf '%s\n' '' pond.txt "$examples/lake/reeds.txt" "$examples/lake/deep/mud.txt 0" '' '[status 0]')
    [ "$screen" = "$root_shows" ] || fail "the closed directory as root:
$screen"
else
    echo "not root: the closed directory as root is not checked"
fi

# The README's closed directory goes: the lists below are made by the
# script's own user, who may not read it either unless root.
rmdir "$examples/private" 2>/dev/null || true

# List lines: a name with a space loses its first word, and an existing file
# of the rest is searched without a message; counts, sums and sizes before
# the name make lines that are not found; grep -l, find and rg -l are safe.
printf '%s\n' 'my pond.txt' > "$examples/spaced.lst"
[ "$(plain -l frog @spaced.lst)" = $'\npond.txt' ] || fail "my pond.txt: $(plain -l frog @spaced.lst)"
(cd "$examples" && wc -l pond.txt lake/reeds.txt > counts.lst && md5sum pond.txt > sums.lst && du -a lake > sizes.lst)
for list in counts sums sizes; do
    out=$(plain -l frog "@$list.lst")
    case $out in *'not found'*) ;; *) fail "$list.lst: $out" ;; esac
    case $out in *$'\npond.txt'* | *$'\nlake/reeds.txt'*) fail "$list.lst found a name: $out" ;; esac
done
safe_lists="grep -rl frog . | sort; find . -name '*.txt' | sort"
! command -v rg > /dev/null || safe_lists+="; rg -l frog | sort"
(cd "$examples" && eval "$safe_lists") | while IFS= read -r name; do
    [ "$name" = "${name%:*}" ] && [ -e "$examples/$name" ] || fail "list line: $name"
done

# A NUL ends a name as a line end does: find -print0 makes a list that names
# every file the same list of lines names, each file once.
(cd "$examples" && find . -name '*.txt' -print0 > z.lst && find . -name '*.txt' > lines.lst)
out=$(plain -il frog @z.lst)
[ "$out" = "$(plain -il frog @lines.lst)" ] && [ "$(printf '%s\n' "$out" | grep -c txt)" = 4 ] ||
    fail "find -print0 > z.lst: $(printf '%s' "$out" | od -c | head)"
rm -f "$examples/z.lst" "$examples/lines.lst"

# The dots stand for the bytes past the read buffer: a hit near its end shows
# dots where the file goes on.
{ head -c 63470 /dev/zero | tr '\0' x; printf 'frog'; head -c 100 /dev/zero | tr '\0' y; } > "$examples/long.bin"
line=$(plain frog long.bin | tail -n 1)
[ "$line" = "$(printf 'x%.0s' $(seq 37))frog$(printf 'y%.0s' $(seq 13))$(printf '\302\267%.0s' $(seq 25))" ] ||
    fail "the read buffer's end: $line"
rm -f "$examples/long.bin"
# ... and leading spaces for the bytes before it: the next read keeps only
# the last three bytes of the one before.
{ head -c 63487 /dev/zero | tr '\0' x; printf 'yyyyyFROG'; } > "$examples/start.bin"
line=$(plain FROG start.bin | tail -n 1)
[ "$line" = "$(printf ' %.0s' $(seq 29))xxxyyyyyFROG$(printf '\302\267%.0s' $(seq 37))" ] ||
    fail "the read buffer's start: [$line]"
rm -f "$examples/start.bin"

# A list line of exactly 4,095 characters is that name and then an empty one.
{ head -c 4095 /dev/zero | tr '\0' n; echo; } > "$examples/long.lst"
out=$(plain -l frog @long.lst)
[ "$out" = "$(printf '\n File  %s not found \n\n File   not found ' "$(head -c 4095 /dev/zero | tr '\0' n)")" ] ||
    fail "a list line of 4,095 characters: $(printf '%s' "$out" | tail -c 60 | od -c)"
rm -f "$examples/long.lst"

[ "$failed" = 0 ] || exit 1
echo "ok: $examples_run examples, $sh_commands commands"
