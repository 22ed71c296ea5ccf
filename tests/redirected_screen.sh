#!/usr/bin/env bash
# Context lines on the terminal while standard output goes to a file or a
# pipe, as a person sees them in tmux at 80 and at 200 columns: each stands on
# a row of its own with its hit in column 38, the screen is the one shown when
# standard output is the terminal less the headers' rows, and what reaches the
# file or the pipe is the headers and one line break a hit, as always. On a
# terminal that takes no escape sequences (TERM=dumb) too. Standard error
# redirected with standard output (2>&1) takes the context lines into the
# pipe or the log, in the order the terminal showed them.
#
# usage: bash tests/redirected_screen.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
need tmux cmp

failed=0
fail() { echo "redirected_screen: $*" >&2; failed=1; }
cp -r "$source_dir/examples" "$dir/examples"
examples=$dir/examples
bin=$(dirname "$tirk")
search="tirk -d -i frog '*.txt'"

# The rows of a screen, without its status line and the empty rows after the
# last one that holds something.
rows_of() { sed '$d' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }

for columns in 80 200; do
    shown=$(screen_of "$examples" "$bin" "$search" "$columns" | rows_of)
    # Standard output on the terminal: an empty first row, then each header
    # and each context line on a row of its own.
    headers=$(printf '%s\n' "$shown" | sed -n '2,$p' | grep -v FROG || true)
    [ -n "$headers" ] || fail "$columns columns: no headers on the screen:
$shown"
    want_screen=$(printf '%s\n' "$shown" | grep -vxF -e "$headers")
    want_out=$(printf '%s\n' "$shown" | sed -n '2,$p' |
        while IFS= read -r row; do
            if grep -qxF -e "$row" <<<"$headers"; then printf '\n%s' "$row"; else printf '\n'; fi
        done | od -An -c)
    hits=$(printf '%s\n' "$want_screen" | grep -c FROG)
    [ "$hits" -ge 6 ] || fail "$columns columns: $hits hits"

    # Standard error taken along: the pipe or the log holds what the
    # terminal showed, in the same order, and nothing reaches it past them.
    for command in "$search 2>&1 | cat" "$search > log 2>&1; cat log"; do
        screen=$(screen_of "$examples" "$bin" "rm -f log; $command" "$columns" | rows_of)
        [ "$screen" = "$shown" ] || fail "$columns columns, $command: the terminal shows
$screen
and should show
$shown"
    done

    for redirect in '> out' '| cat > out' 'TERM=dumb > out'; do
        case $redirect in
        TERM=*) command="TERM=dumb $search > out" ;;
        *) command="$search $redirect" ;;
        esac
        screen=$(screen_of "$examples" "$bin" "rm -f out; $command" "$columns" | rows_of)
        [ "$screen" = "$want_screen" ] || fail "$columns columns, $command: the terminal shows
$screen
and should show
$want_screen"
        while IFS= read -r row; do
            [ -z "$row" ] || [ "${row:37:4}" = FROG ] || fail "$columns columns, $command: hit not in column 38: [$row]"
        done <<<"$screen"
        [ "$(od -An -c "$examples/out")" = "$want_out" ] || fail "$columns columns, $command: standard output:
$(od -c "$examples/out")"
    done
done

[ "$failed" = 0 ] || exit 1
echo "redirected_screen: ok"
