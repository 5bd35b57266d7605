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

#include <sys/types.h>

// The number of the UBI device attached to MTD partition mtd_number right
// now; -1 with errno ENOENT when none is, -1 with another errno when UBI's
// state cannot be read.
int ubi_platform_attached_device(int mtd_number);

// A volume of a UBI device: its number, the bytes it can hold (its
// reserved erase blocks times their usable size) and its character device.
struct UbiVolumeFacts {
  int volume = -1;
  uint64_t bytes = 0;
  char node[32] = {};
};

// The volume named name on UBI device `device`: 0, or -1 with errno ENOENT
// when it has none, with another errno when its volumes cannot be read.
int ubi_platform_find_volume(int device, const char* name, UbiVolumeFacts* out);

// The volume's character device, opened read-write (a descriptor, or -1).
int ubi_platform_open_volume(const char* node);
// UBI_IOCVOLUP: the volume's contents are replaced by the next `bytes`
// bytes written; until they all are, UBI keeps the volume marked as being
// updated and refuses to read it.
int ubi_platform_start_update(int fd, int64_t bytes);
ssize_t ubi_platform_write(int fd, const void* data, size_t length);
int ubi_platform_close(int fd);
