# 64-bit ARM devices (ARMv8-A, AArch64), little-endian: most current boards.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BURNKIT_CROSS_TRIPLE aarch64-linux-gnu)
set(BURNKIT_CROSS_QEMU qemu-aarch64)
# Programs built here run under qemu-aarch64 on Debian's multiarch C library
# (libc6:arm64 in /lib/aarch64-linux-gnu). The cross toolchain's own copy
# under /usr/aarch64-linux-gnu links fine, but under this emulator a child
# it forks hangs before its first system call, which every test that runs
# a binary would do.
set(BURNKIT_CROSS_RUN_ROOT /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
