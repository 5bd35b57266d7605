# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM devices (ARMv7, hard-float ABI), little-endian.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BURNKIT_CROSS_TRIPLE arm-linux-gnueabihf)
set(BURNKIT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
