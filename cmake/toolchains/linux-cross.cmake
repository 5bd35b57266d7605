# SPDX-License-Identifier: Apache-2.0
# What the device toolchains share: Debian's cross compilers for the
# triple that the including file names, the cross libc under /usr/<triple>
# as the only place to look for target libraries and headers, qemu-user with
# that libc as the runner of target test binaries, and size flags, since the
# binary has to fit into a device's root file system.
#
# The including file sets BURNKIT_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR and
# BURNKIT_CROSS_QEMU before it includes this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${BURNKIT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${BURNKIT_CROSS_TRIPLE}-g++)

# Debian's cross compilers already look into /usr/<triple> on their own; the
# find root keeps CMake from picking up a host library (zlib, GoogleTest,
# benchmark) that would not link for the target.
set(BURNKIT_CROSS_SYSROOT /usr/${BURNKIT_CROSS_TRIPLE})
# Debian's multiarch packages of the target (libfoo-dev:armhf) install into
# /usr/lib/<triple> and /usr/include, where the cross compilers look too:
# "/" as a second root lets find_library, find_path and pkg-config find
# them, and the library architecture keeps the host's own libraries (in
# /usr/lib/x86_64-linux-gnu) out.
set(CMAKE_FIND_ROOT_PATH ${BURNKIT_CROSS_SYSROOT} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${BURNKIT_CROSS_TRIPLE})
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${BURNKIT_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start every target binary through this:
# -L names the root where the emulator finds the target's dynamic loader
# and C library. The cross libc under /usr/<triple> serves unless Debian's
# multiarch C library of the target (libc6:armhf, libc6:arm64) is installed:
# the cross loader then finds that one in /lib/<triple> (the emulator falls
# back to the host's paths), and a loader of one build with the C library
# of another crashes or hangs in a forked child. So where the multiarch C
# library is there, loader and library both come from it (root /).
if(EXISTS /lib/${BURNKIT_CROSS_TRIPLE}/libc.so.6)
  set(BURNKIT_CROSS_RUN_ROOT /)
else()
  set(BURNKIT_CROSS_RUN_ROOT ${BURNKIT_CROSS_SYSROOT})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${BURNKIT_CROSS_QEMU};-L;${BURNKIT_CROSS_RUN_ROOT})

# On the 32-bit targets, without a 64-bit off_t an image or a simulation
# file beyond 2 GiB fails to open, and positions near that limit would wrap
# (on arm64 the definition changes nothing).
# Every function and object goes into a section of its own, so that the
# linker can drop what burnkit never calls, which is most of a static
# libstdc++.
set(BURNKIT_CROSS_FLAGS "-D_FILE_OFFSET_BITS=64 -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${BURNKIT_CROSS_FLAGS}")
# Our code throws and catches nothing, so the device builds compile it
# without exceptions: no cleanup paths or unwind entries for every holder
# in scope (the armhf burnkit: 4 096 bytes less). What the runtime itself
# throws (a failed allocation) still ends the program, as it did.
set(CMAKE_CXX_FLAGS_INIT "${BURNKIT_CROSS_FLAGS} -fno-exceptions")
# A device has its C library, seldom the compiler's C++ runtime: every
# target program (the tests too, so that they run wherever the target's C
# library alone is found) carries libstdc++ and libgcc.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--gc-sections -static-libstdc++ -static-libgcc")
# Link-time optimisation across our libraries: it inlines the small readers
# and drops what sections alone cannot (the armhf burnkit: 161 916 bytes
# with it, 170 820 without, against its 160 KiB budget).
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
