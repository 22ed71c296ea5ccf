# What a person sees on an 80x25 terminal when a filelist is searched: a hit
# with its context line, a missing name, and a list name whose control bytes
# are shown as "?" instead of acting on the terminal.
# Usage: bash filelist_screen.sh <tirk binary> <source dir>
set -euo pipefail
# The caller's locale counts for nothing: the tools below work in UTF-8.
export LC_ALL=C.UTF-8
unset LANGUAGE
tirk=$(realpath "$1")
source_dir=$(realpath "$2")
. "$source_dir/tests/lib/screen.sh"
need tmux

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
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
