#!/usr/bin/env bash
# CI step: Tirk cross-built for aarch64, where the x86 vector paths are
# compiled out and the portable ones run; the unit and end-to-end tests run
# under qemu-user. GoogleTest is built for the target from the sources that
# Debian's libgtest-dev ships. The shell tests drive host tools (tmux, man,
# cmake --install) around the binary and stay with the native build.
set -euo pipefail
cd "$(dirname "$0")/../.."

toolchain=$PWD/.ci/aarch64-toolchain.cmake
build=$PWD/build-aarch64
gtest=$PWD/build-aarch64-gtest
qemu=$(command -v qemu-aarch64-static)
[ -d /usr/src/googletest ] || { echo "aarch64: no /usr/src/googletest (libgtest-dev)" >&2; exit 1; }
if [ ! -f "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/prefix"
    cmake --build "$gtest"
    cmake --install "$gtest" > /dev/null
fi

# The end-to-end tests start the binary through a launcher built for this
# machine. Some run it as user nobody, and qemu then opens the binary as
# nobody: it runs from a directory anyone can enter, whatever the clone's is.
mkdir -p "$build"
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 755 "$runtime"
g++ -O2 -Wall -Wextra -Werror -o "$runtime/qemu-tirk" .ci/qemu_launcher.cpp \
    -DQEMU="\"$qemu\"" -DSYSROOT='"/usr/aarch64-linux-gnu"' -DTIRK="\"$runtime/tirk\""

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTIRK_WERROR=ON \
    -DTIRK_BENCH=OFF -DGTest_DIR="$gtest/prefix/lib/cmake/GTest" -DTIRK_TEST_BINARY="$runtime/qemu-tirk"
cmake --build "$build"
file "$build/tirk" | grep -q 'ARM aarch64' || { echo "aarch64: $build/tirk is not an aarch64 binary" >&2; exit 1; }
cp "$build/tirk" "$runtime/tirk"

# Left out: the shell tests (above); the tests that set the process's own
# limits (address space, open descriptors), which qemu, running in the same
# process and holding memory and descriptors of its own, makes mean something
# else; and the signal stress loop, whose moments span a native run's first
# milliseconds, when under qemu the program is still starting, so that no run
# gets to finish; the race, refusal, write-counting, short-read and
# non-blocking tests, whose hook library is preloaded into the launcher here,
# not into the program that qemu runs; and the test of /dev/tty as the
# terminal it stands for, since qemu-user passes no TIOCGDEV on to the kernel
# (the program then takes /dev/tty for a terminal of its own, as it must
# without that answer).
limits='too_little_memory_at_start|directory_that_cannot_be_read_is_reported|in_bounded_memory|descriptor_limit|address_space_limit'
timing='a_signal_at_any_moment_of_the_usage_screen'
hooks='^fault_races[.]|refused_descriptor_tables|a_file_cut_shorter_ends_alike|streams_go_out_in_large_blocks|the_lines_go_out_whole|write_in_the_one_thread_order|goes_out_as_one_thread_writes_it|each_header_follows_its_lines_through_a_pipe|appear_as_they_are_found|a_files_hits_take_one_write|reads_come_back_short|seek_data_cannot_find|non_blocking_pipe_is_waited_for'
emulated='dev_tty_is_the_terminal_it_stands_for'
ctest --test-dir "$build" -j$(nproc) --output-on-failure -E "^sh[.]|$limits|$timing|$hooks|$emulated"
