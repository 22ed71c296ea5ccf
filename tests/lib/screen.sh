# Runs shell commands on an 80-column terminal and prints what the terminal
# shows, as a person would see it. Sourced by the shell tests.
#
# screen_of <directory> <bin directory> <commands> [columns]
#   Runs <commands> with bash in <directory>, <bin directory> first on PATH,
#   in a detached tmux session of 80x25 (or <columns> x 25) with a private
#   server, and prints the screen row by row from its first line (scrolled-off
#   rows included, trailing spaces dropped). After the screen comes one line
#   "[status N]" with the commands' exit status. Fails after 30 seconds.
#   With screen_user set to a user's name, root runs the shell as that user.

screen_user=${screen_user-}

screen_of() {
    local dir=$1 bin=$2 commands=$3 columns=${4:-80}
    local socket=tirk-screen-$$-$RANDOM
    local script as_user=''
    script=$(mktemp)
    chmod 644 "$script"
    if [ -n "$screen_user" ] && [ "$(id -u)" = 0 ]; then
        as_user="setpriv --reuid=$(id -u "$screen_user") --regid=$(id -g "$screen_user") --clear-groups "
    fi
    {
        printf 'cd %q || exit 1\n' "$dir"
        printf 'export PATH=%q:"$PATH"\n' "$bin"
        printf '%s\n' "$commands"
        # A line of its own: the output ends without a line break.
        printf 'printf "\\n[status %%d]\\n" $?\n'
        printf 'exec sleep 60\n'
    } > "$script"
    LC_ALL=C.UTF-8 tmux -u -L "$socket" -f /dev/null \
        new-session -d -x "$columns" -y 25 "${as_user}bash --noprofile --norc $script"
    local screen='' tries
    for tries in $(seq 300); do
        screen=$(tmux -u -L "$socket" capture-pane -p -S - 2>/dev/null || true)
        case $screen in *'[status '*']'*) break ;; esac
        sleep 0.1
    done
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -f "$script"
    case $screen in
    *'[status '*']'*) ;;
    *) echo "screen_of: no end after 30 seconds: $commands" >&2; return 1 ;;
    esac
    printf '%s\n' "$screen" | sed -e 's/ *$//' | sed -n '1,/^\[status [0-9]*\]$/p'
}

# need <command>...: fails the test when a tool it needs is missing.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || {
            echo "missing tool: $tool (.ci/packages lists the package)" >&2
            exit 1
        }
    done
}
