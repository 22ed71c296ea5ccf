# What a person sees on an 80x25 terminal when a filelist is searched: a hit
# with its context line, a missing name, and a list name whose control bytes
# are shown as "?" instead of acting on the terminal.
# Usage: bash filelist_screen.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
need tmux

printf 'a frog\n' > "$dir/pond.txt"
printf 'pond.txt\r\nmissing.txt\r\n' > "$dir/names"

screen=$(screen_of "$dir" "$(dirname "$tirk")" "tirk frog @names; tirk frog \$'@no\\e[2Jsuch'")
dots=$(printf '\302\267%.0s' $(seq 37))
expected=$(printf '%s\n' \
    '' \
    'pond.txt' \
    "$(printf '%35s' '')a frog$dots" \
    ' File  missing.txt not found' \
    '' \
    ' error opening no?[2Jsuch errno 2' \
    '[status 0]')
if [ "$screen" != "$expected" ]; then
    echo "screen differs; expected:"; printf '%s\n' "$expected"
    echo "got:"; printf '%s\n' "$screen"
    exit 1
fi
echo ok
