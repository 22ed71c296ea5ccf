# Cross build for 64-bit ARM with Debian's g++-aarch64-linux-gnu; the tests run
# under qemu-user (qemu-user-static), which takes the target's libraries from
# the cross toolchain's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages come from the paths given (GTest_DIR), never from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(TIRK_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(TIRK_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TIRK_QEMU_AARCH64} -L ${TIRK_SYSROOT})
