// SPDX-License-Identifier: Apache-2.0
// The one door between burnkit and the kernel's UBI layer, beside the MTD
// door (flash/mtd/mtd_platform.h): the production implementation
// (linux/ubi_platform_linux.cpp, built into flash_mtd_linux) reads
// /sys/class/ubi and issues the ioctls; the unit tests link an emulated UBI
// layer (tests/support/emu_ubi.*) that provides the same functions.
//
// Failures answer like system calls: a negative result with errno set.
#pragma once

#include <cstddef>
#include <cstdint>

// The number of the UBI device attached to MTD partition mtd_number right
// now; -1 with errno ENOENT when none is, -1 with another errno when UBI's
// state cannot be read.
int ubi_platform_attached_device(int mtd_number);
