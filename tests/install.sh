# cmake --install puts exactly bin/tirk, the compressed manual page, the
# copyright file and the changelog under the prefix, honouring DESTDIR, --prefix
# and the configured CMAKE_INSTALL_PREFIX; the installed binary searches, man
# finds the installed page, and the copyright file carries LICENSE whole.
# Usage: bash install.sh <tirk binary> <source dir>
. "$(dirname "$0")/lib/start.sh"
build=$(dirname "$tirk")
need cmake man tmux

fail() { echo "install: $*" >&2; exit 1; }

# Lists what lies below a staging directory, with modes: "mode path".
installed_files() {
    (cd "$1" && find . \( -type f -o -type l \) -printf '%m %p\n' | sort -k2)
}

check_tree() {
    local stage=$1 prefix=$2
    local expected
    expected=$(printf '%s\n' "755 .$prefix/bin/tirk" \
        "644 .$prefix/share/doc/tirk/changelog.gz" \
        "644 .$prefix/share/doc/tirk/copyright" \
        "644 .$prefix/share/man/man1/tirk.1.gz")
    local got
    got=$(installed_files "$stage")
    [ "$got" = "$expected" ] || fail "installed under $prefix:
$got
expected:
$expected"
}

# An explicit prefix at install time.
DESTDIR=$dir/stage cmake --install "$build" --prefix /opt/tirk > "$dir/log" \
    || fail "cmake --install failed: $(cat "$dir/log")"
check_tree "$dir/stage" /opt/tirk
# The manifest of a staged install names the paths without DESTDIR.
grep -qx /opt/tirk/bin/tirk "$build/install_manifest.txt" \
    || fail "install_manifest.txt after staging: $(cat "$build/install_manifest.txt")"

# The prefix the build was configured with.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$configured" ] || fail "no CMAKE_INSTALL_PREFIX in the build's cache"
DESTDIR=$dir/configured cmake --install "$build" > "$dir/log" \
    || fail "cmake --install failed: $(cat "$dir/log")"
check_tree "$dir/configured" "$configured"

# The README's removal, word for word, run where build/ is the build: an
# install into a home directory leaves nothing of Tirk's behind, its doc
# directory included, only the directories other programs share.
home=$dir/home
cmake --install "$build" --prefix "$home/.local" > "$dir/log" \
    || fail "cmake --install --prefix failed: $(cat "$dir/log")"
mkdir "$dir/clone"
ln -s "$build" "$dir/clone/build"
(cd "$dir/clone" &&
    xargs rm < build/install_manifest.txt && rmdir "$(sed -n 's|/copyright$||p' build/install_manifest.txt)") \
    || fail "the README's removal failed"
left=$(cd "$home/.local" && find . | sort)
[ "$left" = "$(printf '%s\n' . ./bin ./share ./share/doc ./share/man ./share/man/man1)" ] \
    || fail "after the README's removal, ~/.local holds:
$left"

# The copyright file's licence paragraph, unindented, is LICENSE.
doc=$dir/stage/opt/tirk/share/doc/tirk
licence=$(sed -n '/^License:/,$p' "$doc/copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//')
[ "$licence" = "$(cat "$source_dir/LICENSE")" ] || fail "the copyright file's licence differs from LICENSE:
$licence"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^tirk ($(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"))" \
    || fail "the changelog's first entry is not this version: $(zcat "$doc/changelog.gz" | head -n 1)"

# The installed binary, found on PATH, searches the bundled example.
mkdir "$dir/work"
cp "$source_dir/examples/pond.txt" "$dir/work/"
dots() { printf '\302\267%.0s' $(seq "$1"); }
expected=$(printf '%s\n' \
    "$dir/stage/opt/tirk/bin/tirk" \
    '' \
    'pond.txt' \
    "$(printf '%35s' '')A FROG SAT ON A LOG.$(dots 2)THE FROG JUMPED.$(dots 5)" \
    "$(printf '%11s' '')A FROG SAT ON A LOG.$(dots 2)THE FROG JUMPED.$(dots 29)" \
    '[status 0]')
screen=$(screen_of "$dir/work" "$dir/stage/opt/tirk/bin" 'command -v tirk; tirk -i frog pond.txt')
[ "$screen" = "$expected" ] || fail "the installed tirk shows:
$screen
expected:
$expected"

# man finds the installed page by name.
found=$(MANPATH=$dir/stage/opt/tirk/share/man man -w tirk) || fail "man -w tirk found nothing"
[ "$found" = "$dir/stage/opt/tirk/share/man/man1/tirk.1.gz" ] || fail "man -w tirk gave $found"
title=$(MANPATH=$dir/stage/opt/tirk/share/man MANPAGER=cat MANWIDTH=80 man tirk 2>/dev/null | head -n 1)
case $title in 'TIRK(1)'*) ;; *) fail "man tirk begins with: $title" ;; esac
echo ok
