# 32-bit big-endian MIPS devices (o32 ABI). The byte order is the point: on
# these the on-disk big-endian words match the CPU's own, so a helper that
# swaps where it should not shows up here and nowhere on the host.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(BURNKIT_CROSS_TRIPLE mips-linux-gnu)
set(BURNKIT_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
