# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM devices (ARMv8-A, AArch64), little-endian: most current boards.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BURNKIT_CROSS_TRIPLE aarch64-linux-gnu)
set(BURNKIT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
