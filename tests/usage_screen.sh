#!/usr/bin/env bash
# The usage screen as a person sees it. Tirk runs from a plain shell inside
# tmux; a second tmux whose terminal cannot erase in colour shows that screen,
# so every cell, erased ones too, comes back from capture-pane with its
# colours. Checked at 80 x 25, 40 x 25 (no window: the whole screen is used)
# and 80 x 50 (the window still ends at row 25): the texts' rows, black on grey
# to the right edge, row 1 untouched, status 3, and after the exit a prompt in
# the default colours on a full-height scrolling region. With NO_COLOR the
# same layout in the terminal's own colours; with TERM=dumb the plain lines,
# written where the cursor stood, and the prompt on the row after them.
#
# usage: bash tests/usage_screen.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
need tmux
unset TMUX

work=$dir
inner=$work/inner
outer=$work/outer
cleanup() {
    tmux -S "$outer" kill-server 2>/dev/null || true
    tmux -S "$inner" kill-server 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT

# Both servers: no status line (it would take a row) and, for the viewing side, a
# terminal type without background-colour erase.
printf 'set -g status off\nset -g default-terminal screen\n' >"$work/tmux.conf"

texts=(
    $'\n\r  Tirk  1.0                             Search   (c) 2026 The Tirk developers'
    $'\n\r\n\r  Usage:    Tirk target  filez   [-options] '
    $'\n\r\n\r         target:    string to search for'
    $'\n\r\n\r         filez:     file to search '
    $'\n\r                    or @filelist = list of files to search'
    $'\n\r\n\r         Options    l   filenames only        (default = show finds)'
    $'\n\r                    i   case insensitive      (default = case sensitive)'
    $'\n\r                    d   sub-directories       (default = current dir only)'
    $'\n\r\n\r         eg:    Tirk -i frog Pond.Txt'
    $'\n\r                search for FROG in POND.TXT'
)

failures=0
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}

# What the shell's screen holds, for a failure that has nothing else to show.
fail_showing_screen() {
    fail "$@"
    tmux -S "$inner" capture-pane -p -t s 2>/dev/null | sed 's/^/  | /' >&2 || true
}

# Polls a command for up to $1 seconds.
wait_for() {
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

# --- the screen a person should see -----------------------------------------

declare -a want_text want_map
put_char() {  # row column char
    local line=${want_text[$1]}
    want_text[$1]="${line:0:$2-1}$3${line:$2}"
}
put_cell() {  # row column map-letter
    local line=${want_map[$1]}
    want_map[$1]="${line:0:$2-1}$3${line:$2}"
}

# Fills want_text/want_map: the texts written from (first_row, 1) as the PC
# console shows them (a full row sends the cursor to the next at once), grey
# (the letter $painted) on rows grey_top..grey_bottom, the marker on row 1
# unless it was cleared, and the prompt "$ " in default colours where the
# painting stopped, or at the start of the next row after plain lines.
painted=G
plain_lines=0
tirk_env=''
expect_screen() {  # columns rows first_row grey_top grey_bottom
    local cols=$1 rows=$2 row=$3 col=1 r t i ch
    local blank grey default
    printf -v blank '%*s' "$cols" ''
    grey=${blank// /$painted}
    default=${blank// /D}
    for ((r = 1; r <= rows; r++)); do
        want_text[r]=$blank
        if ((r >= $4 && r <= $5)); then want_map[r]=$grey; else want_map[r]=$default; fi
    done
    if (($4 > 1)); then
        for ((i = 0; i < 11; i++)); do put_char 1 $((i + 1)) "${marker:i:1}"; done
    fi
    for t in "${texts[@]}"; do
        for ((i = 0; i < ${#t}; i++)); do
            ch=${t:i:1}
            case $ch in
            $'\n') row=$((row + 1)) ;;
            $'\r') col=1 ;;
            *)
                put_char "$row" "$col" "$ch"
                col=$((col + 1))
                if ((col > cols)); then row=$((row + 1)); col=1; fi
                ;;
            esac
        done
    done
    if ((plain_lines)); then row=$((row + 1)); col=1; fi
    put_char "$row" "$col" '$'
    put_cell "$row" "$col" D
    put_cell "$row" $((col + 1)) D
}

# --- the screen as shown --------------------------------------------------

# Turns capture-pane -e output into two lines per row: the row's text and a
# map of its cells: G = grey background (non-blank glyphs black), D = the
# terminal's default colours, X = anything else.
cells_of_capture() {  # columns
    awk -v cols="$1" '
    function sgr(params,   n, p, k, v) {
        n = split(params, p, ";")
        if (n == 0) { fg = "d"; bg = "d"; other = 0 }
        for (k = 1; k <= n; k++) {
            v = p[k] + 0
            if (p[k] == "" || v == 0) { fg = "d"; bg = "d"; other = 0 }
            else if (v >= 30 && v <= 37) fg = v
            else if (v == 39) fg = "d"
            else if (v >= 40 && v <= 47) bg = v
            else if (v == 49) bg = "d"
            else { other = 1; if (v == 38 || v == 48) k += 2 }
        }
    }
    BEGIN { fg = "d"; bg = "d"; other = 0 }
    {
        s = $0; text = ""; map = ""
        while (s != "") {
            if (substr(s, 1, 2) == "\033[") {
                j = index(s, "m")
                sgr(substr(s, 3, j - 3))
                s = substr(s, j + 1)
                continue
            }
            c = substr(s, 1, 1); s = substr(s, 2)
            cell = "X"
            if (!other && bg == 47 && (c == " " || fg == 30)) cell = "G"
            if (!other && bg == "d" && (c == " " || fg == "d")) cell = "D"
            text = text c; map = map cell
        }
        while (length(text) < cols) { text = text " "; map = map "D" }
        print text; print map
    }'
}

inner_text() { tmux -S "$inner" capture-pane -p -t s 2>/dev/null; }
outer_text() { tmux -S "$outer" capture-pane -p -t v 2>/dev/null; }
prompt_after_status() {
    [ -s "$work/status" ] || return 1
    local y
    y=$(tmux -S "$inner" display -p -t s '#{cursor_y}') || return 1
    inner_text | sed -n "$((y + 1))p" | grep -q '\$$'
}
viewer_caught_up() { [ "$(outer_text)" = "$(inner_text)" ]; }
lines_printed() {
    local shown
    shown=$(inner_text)
    grep -q "^line$1\$" <<<"$shown" && [ "$(tail -n 1 <<<"$shown")" = '$' ]
}

marker='ROW1 marker'

check_case() {  # columns rows first_row grey_top words...
    local cols=$1 rows=$2 first=$3 top=$4
    shift 4
    case_name="${cols}x${rows} $tirk_env $*"
    tmux -S "$outer" kill-server 2>/dev/null || true
    tmux -S "$inner" kill-server 2>/dev/null || true
    rm -f "$work/status"
    tmux -S "$inner" -f "$work/tmux.conf" new-session -d -s s -x "$cols" -y "$rows" \
        env -i TERM=xterm-256color PS1='$ ' PATH=/usr/bin:/bin HOME="$work" \
        bash --norc --noprofile
    wait_for 30 prompt_ready || { fail_showing_screen "no shell prompt"; return; }
    tmux -S "$inner" send-keys -t s -l \
        "printf '\\033[H\\033[2J%s' '$marker'; $tirk_env '$tirk' $*; echo \$? >'$work/status'"
    tmux -S "$inner" send-keys -t s Enter
    wait_for 30 prompt_after_status || { fail_showing_screen "no prompt after tirk"; return; }
    [ "$(cat "$work/status")" = 3 ] || fail "status $(cat "$work/status"), not 3"

    tmux -S "$outer" -f "$work/tmux.conf" new-session -d -s v -x "$cols" -y "$rows" \
        env TMUX= tmux -S "$inner" attach -t s
    wait_for 30 viewer_caught_up || { fail_showing_screen "viewer did not show the screen"; return; }
    local shown r
    mapfile -t shown < <(tmux -S "$outer" capture-pane -p -e -N -t v | cells_of_capture "$cols")
    expect_screen "$cols" "$rows" "$first" "$top" 25
    for ((r = 1; r <= rows; r++)); do
        [ "${shown[2 * r - 2]}" = "${want_text[r]}" ] ||
            fail "row $r text: [${shown[2 * r - 2]}] want [${want_text[r]}]"
        [ "${shown[2 * r - 1]}" = "${want_map[r]}" ] ||
            fail "row $r cells: ${shown[2 * r - 1]} want ${want_map[r]}"
    done
    if ((top == 2)); then
        [ "${shown[2 * first]:40:6}" = Search ] || fail "row $((first + 1)) column 41: [${shown[2 * first]:40:6}]"
    fi
    tmux -S "$outer" kill-server

    check_after_exit "$rows"
    tmux -S "$inner" kill-server
}

prompt_ready() { inner_text | grep -q '^\$$'; }

# The terminal after the exit: one scrolling region over the whole screen, so
# enough lines push row 1 away, and output in the default colours.
check_after_exit() {  # rows
    local rows=$1 n=$(($1 + 5)) region
    region=$(tmux -S "$inner" display -p -t s '#{scroll_region_upper} #{scroll_region_lower}')
    [ "$region" = "0 $((rows - 1))" ] || fail "scrolling region after exit: $region"
    tmux -S "$inner" send-keys -t s -l "for i in \$(seq 1 $n); do echo line\$i; done"
    tmux -S "$inner" send-keys -t s Enter
    wait_for 30 lines_printed "$n" || { fail_showing_screen "lines not printed"; return; }
    local shown
    mapfile -t shown < <(tmux -S "$inner" capture-pane -p -e -N -t s | cells_of_capture 80)
    [ "${shown[0]:0:11}" != "$marker" ] || fail "row 1 did not scroll away"
    local last=$((2 * (rows - 1) - 2))
    [ "${shown[last]:0:${#n}+4}" = "line$n" ] || fail "row $((rows - 1)): ${shown[last]}"
    local cells=${shown[last + 1]:0:${#n}+4}
    [ "${cells//D/}" = "" ] || fail "line$n not in the default colours: $cells"
}

check_case 80 25 2 2
check_case 40 25 1 1
check_case 80 50 2 2
check_case 80 25 2 2 frog
check_case 80 25 2 2 a b c
tirk_env='NO_COLOR=1' painted=D
check_case 80 25 2 2
check_case 40 25 1 1
tirk_env='TERM=dumb' plain_lines=1
check_case 80 25 1 2
tirk_env='env -u TERM'
check_case 80 25 1 2

if [ "$failures" -ne 0 ]; then
    echo "usage_screen: $failures failure(s)" >&2
    exit 1
fi
echo "usage_screen: ok"
