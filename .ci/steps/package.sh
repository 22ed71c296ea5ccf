#!/usr/bin/env bash
# Setting up and installing as the README says: its first set-up command,
# cmake --install into the default prefix and into a home directory, then the
# Debian package: its file list and fields, lintian, dpkg -i, the installed
# tirk and man page, and a clean dpkg -r.
# Runs as root in the repository, after .ci/run has built build/.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "package: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
chmod 755 "$tmp"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' build/CMakeCache.txt)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in build/CMakeCache.txt"

# What the search of the bundled example writes with neither stream a
# terminal: headers on standard output, context lines on standard error.
check_search() {
    "$1" -i frog examples/pond.txt > "$tmp/out" 2> "$tmp/err" || fail "$1 failed"
    [ "$(cat "$tmp/out")" = "$(printf '\nexamples/pond.txt\n\n')" ] || fail "$1 wrote: $(cat "$tmp/out")"
    grep -q 'A FROG SAT ON A LOG' "$tmp/err" || fail "$1 showed no context: $(cat "$tmp/err")"
}

echo "-- the README's first set-up command"
./setup.sh && cmake -S . -B build -G Ninja && cmake --build build && build/tirk -i frog examples/pond.txt > "$tmp/setup"
[ "$(tail -n 3 "$tmp/setup")" = "$(printf '\nexamples/pond.txt\n\n')" ] \
    || fail "the set-up search wrote: $(tail -n 3 "$tmp/setup")"

echo "-- cmake --install"
cmake --install build
check_search "$prefix/bin/tirk"
# Debian's /usr/local/man is a link to /usr/local/share/man.
[ "$(realpath "$(man -w tirk)")" = "$(realpath "$prefix/share/man/man1/tirk.1.gz")" ] \
    || fail "man -w tirk gave $(man -w tirk)"
xargs rm < build/install_manifest.txt && rmdir "$(sed -n 's|/copyright$||p' build/install_manifest.txt)"
for file in "$prefix/bin/tirk" "$prefix/share/man/man1/tirk.1.gz" "$prefix/share/doc/tirk"; do
    [ ! -e "$file" ] || fail "$file is still there"
done
(export HOME=$tmp; cmake --install build --prefix ~/.local)
check_search "$tmp/.local/bin/tirk"
# man finds the page through the bin directory on PATH.
found=$(HOME=$tmp PATH=$tmp/.local/bin:$PATH man -w tirk) || fail "man -w tirk found nothing under ~/.local"
[ "$found" = "$tmp/.local/share/man/man1/tirk.1.gz" ] || fail "man -w tirk gave $found"

echo "-- cpack -G DEB"
rm -f build/tirk_*.deb
if dpkg-query -W tirk > /dev/null 2>&1; then
    echo "tirk was installed before this step; removing it"
    dpkg -r tirk
fi
(cd build && cpack -G DEB && dpkg -i tirk_*.deb)
deb=build/tirk_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"

listing=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }')
expected='drwxr-xr-x ./usr/
drwxr-xr-x ./usr/bin/
-rwxr-xr-x ./usr/bin/tirk
drwxr-xr-x ./usr/share/
drwxr-xr-x ./usr/share/doc/
drwxr-xr-x ./usr/share/doc/tirk/
-rw-r--r-- ./usr/share/doc/tirk/changelog.gz
-rw-r--r-- ./usr/share/doc/tirk/copyright
drwxr-xr-x ./usr/share/man/
drwxr-xr-x ./usr/share/man/man1/
-rw-r--r-- ./usr/share/man/man1/tirk.1.gz'
[ "$listing" = "$expected" ] || fail "the package holds:
$listing
expected:
$expected"
for field in Package:tirk "Version:$version" Section:utils; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "field ${field%%:*} is not ${field#*:}"
done
for field in Maintainer Description Depends; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "field $field is empty"
done
case $(dpkg-deb -f "$deb" Depends) in *libc6*) ;; *) fail "Depends does not name libc6" ;; esac
lintian --fail-on error,warning "$deb" || fail "lintian finds errors or warnings in $deb"

[ "$(dpkg-query -W -f='${Status}' tirk)" = "install ok installed" ] || fail "dpkg does not list tirk as installed"
check_search /usr/bin/tirk
# Slim machine images tell dpkg to leave manual pages out.
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
    echo "dpkg is told to leave out manual pages here; not looking for tirk.1"
else
    [ "$(man -w tirk)" = /usr/share/man/man1/tirk.1.gz ] || fail "man -w tirk gave $(man -w tirk)"
    MANPAGER=cat MANWIDTH=80 man tirk | grep -q '^SYNOPSIS' || fail "man tirk shows no synopsis"
fi

dpkg -r tirk
for file in /usr/bin/tirk /usr/share/man/man1/tirk.1.gz /usr/share/doc/tirk; do
    [ ! -e "$file" ] || fail "$file is still there after dpkg -r"
done
status=$(dpkg-query -W -f='${Status}' tirk 2>/dev/null || true)
case $status in ''|'unknown ok not-installed'|'deinstall ok not-installed') ;;
*) fail "after dpkg -r, tirk is: $status" ;;
esac
echo "package: ok"
