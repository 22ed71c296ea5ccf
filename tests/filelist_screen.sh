# What a person sees on an 80x25 terminal when a filelist is searched: a hit
# with its context line, a missing name, and a list name whose control bytes
# are shown as "?" instead of acting on the terminal.
# Usage: bash filelist_screen.sh <tirk binary> <source dir>
set -eu
tirk=$(realpath "$1")
dir=$(mktemp -d)
socket=tirk-filelist-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$dir"' EXIT
chmod 755 "$dir"
cd "$dir"

printf 'a frog\n' > pond.txt
printf 'pond.txt\r\nmissing.txt\r\n' > names
cat > run.sh <<RUN
"$tirk" frog @names
"$tirk" frog \$'@no\\e[2Jsuch'
echo
echo done
sleep 60
RUN

export LANG=C.UTF-8
tmux -u -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "bash $dir/run.sh"
for _ in $(seq 100); do
    screen=$(tmux -u -L "$socket" capture-pane -p)
    case $screen in *done*) break ;; esac
    sleep 0.1
done

dots=$(printf '\302\267%.0s' $(seq 37))
expected=$(printf '%s\n' \
    '' \
    'pond.txt' \
    "$(printf '%35s' '')a frog$dots" \
    ' File  missing.txt not found' \
    '' \
    ' error opening no?[2Jsuch errno 2' \
    'done')
if [ "$screen" != "$expected" ]; then
    echo "screen differs; expected:"; printf '%s\n' "$expected"
    echo "got:"; printf '%s\n' "$screen"
    exit 1
fi
echo ok
