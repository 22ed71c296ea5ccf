#!/usr/bin/env bash
# Installs, from the system's packages, what Tirk's build needs and is not
# there yet; run it from anywhere. On Debian and Ubuntu it uses apt-get, as
# root or through sudo; elsewhere it names what is missing and fails.
#
#   ./setup.sh          the compiler, CMake and Ninja: enough to build tirk
#   ./setup.sh tests    also GoogleTest and the tools the tests drive
#   ./setup.sh ci       also what .ci/run's further steps use: clang and its
#                       fuzzer runtime, the packaging tools, the aarch64 cross
#                       compiler and qemu-user
#
# Nothing is installed, and root is not needed, when everything is there.
set -euo pipefail

level=${1:-build}
case $level in
build | tests | ci) ;;
*)
    echo "usage: $0 [tests | ci]" >&2
    exit 2
    ;;
esac

# Each line: what shows the need is met, then the Debian package that meets
# it. The probe is a command on PATH, or an absolute path that must exist.
build_needs='
c++ g++
cmake cmake
ninja ninja-build
'
test_needs='
/usr/include/gtest/gtest.h libgtest-dev
tmux tmux
groff groff-base
man man-db
setpriv util-linux
script bsdutils
less less
/usr/bin/time time
'
ci_needs='
clang++ clang
dpkg-deb dpkg
dpkg-shlibdeps dpkg-dev
file file
lintian lintian
gzip gzip
aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
qemu-aarch64-static qemu-user-static
'

needs=$build_needs
[ "$level" = build ] || needs+=$test_needs
[ "$level" != ci ] || needs+=$ci_needs

missing=()
while read -r probe package; do
    [ -n "$probe" ] || continue
    case $probe in
    /*) [ -e "$probe" ] || missing+=("$package") ;;
    *) command -v "$probe" > /dev/null 2>&1 || missing+=("$package") ;;
    esac
done <<< "$needs"

# The fuzzer runtime lies in clang's own runtime directory, whose name holds
# clang's version; ask clang where it is rather than naming a version here.
if [ "$level" = ci ]; then
    runtime_dir=$(clang++ -print-runtime-dir 2> /dev/null || true)
    if [ -z "$runtime_dir" ] || ! compgen -G "$runtime_dir/libclang_rt.fuzzer*.a" > /dev/null; then
        missing+=(libclang-rt-dev)
    fi
fi

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: everything the $level step needs is installed"
    exit 0
fi
echo "setup: installing ${missing[*]}"

if ! command -v apt-get > /dev/null 2>&1; then
    echo "setup: no apt-get here; install these (Debian's names) yourself: ${missing[*]}" >&2
    exit 1
fi
as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo > /dev/null 2>&1; then
        echo "setup: installing packages needs root, and sudo is not installed;" >&2
        echo "setup: as root, run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
