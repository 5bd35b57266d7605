# SPDX-License-Identifier: Apache-2.0
# 32-bit big-endian MIPS devices (o32 ABI). The byte order is the point:
# code that takes the host for little-endian (a word loaded from the image
# and then swapped unconditionally) passes on the host and fails here.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mips-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR mips)
set(BURNKIT_CROSS_TRIPLE mips-linux-gnu)
set(BURNKIT_CROSS_QEMU qemu-mips)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
