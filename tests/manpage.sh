# The manual page: man renders it, groff finds nothing to warn about on any
# device, no rendered line is wider than the terminal, every section a reader
# looks for is there, and its pond example is what tirk really shows.
# Usage: bash manpage.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
page=$source_dir/doc/tirk.1
need groff man tmux

fail() { echo "manpage: $*" >&2; exit 1; }

# The page names the version the project builds.
version=$(sed -n 's/^project(tirk VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"
grep -q "^\.TH TIRK 1 [0-9-]* \"Tirk $version\"" "$page" || fail "the page's .TH line does not name Tirk $version"

for device in utf8 ascii ps; do
    warnings=$(groff -man -T"$device" -ww -z "$page" 2>&1) || fail "groff -T$device failed: $warnings"
    [ -z "$warnings" ] || fail "groff -T$device warns: $warnings"
done

LC_ALL=C.UTF-8 MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" > "$dir/page" 2> "$dir/warnings" \
    || fail "man -l failed: $(cat "$dir/warnings")"
[ ! -s "$dir/warnings" ] || fail "man -l warns: $(cat "$dir/warnings")"
wide=$(LC_ALL=C.UTF-8 grep -E '^.{81,}' "$dir/page" || true)
[ -z "$wide" ] || fail "lines wider than 80 columns: $wide"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'WILDCARDS AND THE WALK' LISTS \
               'EXIT STATUS' DIAGNOSTICS ENVIRONMENT EXAMPLES 'COMING FROM GREP' NOTES 'SEE ALSO'; do
    grep -qx "$section" "$dir/page" || fail "no section $section"
done
for variable in TIRK_THREADS TERM NO_COLOR; do
    grep -qE "^       $variable( |$)" "$dir/page" || fail "ENVIRONMENT does not describe $variable"
done
for option in -l -i -d --; do
    grep -qE "^       $option( |$)" "$dir/page" || fail "option $option is not described"
done
for status in 0 1 2 3 4 5 6; do
    grep -qE "^       $status( |$)" "$dir/page" || fail "exit status $status is not described"
done

# The example as the page shows it: the command and the four lines after it.
shown=$(grep -A4 -x '\$ tirk frog pond.txt' "$dir/page" | tail -n +2)
cp "$source_dir/examples/pond.txt" "$dir/"
screen=$(screen_of "$dir" "$(dirname "$tirk")" 'tirk frog pond.txt')
real=$(printf '%s\n' "$screen" | head -n 4)
[ "$shown" = "$real" ] || fail "the pond example differs; the page shows:
$shown
tirk shows:
$real"

# SEE ALSO names the programs the page sends the reader to, each one a
# command here.
see_also=$(sed -n '/^SEE ALSO$/,/^[A-Z]/p' "$dir/page" | sed -n 's/^       //p' | tr -d ',')
[ "$see_also" = "find(1) xargs(1) grep(1) less(1) script(1)" ] || fail "SEE ALSO: $see_also"
for program in $see_also; do
    command -v "${program%(1)}" > /dev/null || fail "SEE ALSO names ${program%(1)}, which is no command here"
done

# The usage screen's example as the page says to read it: as it stands, no
# command Tirk and no file Pond.Txt; as tirk and pond.txt, the pond's frogs.
screen=$(screen_of "$dir" "$(dirname "$tirk")" 'Tirk -i frog Pond.Txt')
case $screen in *'Tirk: command not found'*'[status 127]') ;; *) fail "Tirk -i frog Pond.Txt: $screen" ;; esac
screen=$(screen_of "$dir" "$(dirname "$tirk")" 'tirk -i frog Pond.Txt')
[ "$screen" = "$(printf '\n File  Pond.Txt not found\n\n[status 0]')" ] || fail "tirk -i frog Pond.Txt: $screen"
screen=$(screen_of "$dir" "$(dirname "$tirk")" 'tirk -i frog pond.txt')
[ "$(printf '%s\n' "$screen" | grep -c 'A FROG SAT ON A LOG')" = 2 ] || fail "tirk -i frog pond.txt: $screen"

# The same page in a plain-ASCII locale renders without warnings too.
LC_ALL=C MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" > /dev/null 2> "$dir/warnings"
[ ! -s "$dir/warnings" ] || fail "man -l in the C locale warns: $(cat "$dir/warnings")"
echo ok
