// SPDX-License-Identifier: Apache-2.0
// The one door between burnkit and the MTD character devices.
//
// Every device and simulation-file access of the flash subsystem goes through
// these functions, so the rest of flash/ never issues an ioctl or a write of
// its own. The production implementation (linux/mtd_platform_linux.cpp,
// library flash_mtd_linux) maps each function onto the system call of the
// same name, or, in a dry run with --geometry, onto the described
// partitions that stand in for the devices (described/mtd_platform_described.h);
// the unit tests link an emulated chip that provides the same functions.
//
// Every function answers like the system call it stands for: a negative
// result with errno set on failure.
#pragma once

#include <mtd/mtd-abi.h>
#include <sys/types.h>

int mtd_platform_open(const char* path, int flags, mode_t mode);
int mtd_platform_close(int fd);
// flock(fd, LOCK_EX | LOCK_NB): EWOULDBLOCK while another open description
// of the device holds it.
int mtd_platform_lock(int fd);

int mtd_platform_get_info(int fd, mtd_info_user* info);           // MEMGETINFO
int mtd_platform_erase(int fd, const erase_info_user* erase);      // MEMERASE
int mtd_platform_get_bad_block(int fd, const loff_t* offset);     // MEMGETBADBLOCK: 0 good, 1 bad
int mtd_platform_set_bad_block(int fd, const loff_t* offset);     // MEMSETBADBLOCK
int mtd_platform_get_oob_sel(int fd, nand_oobinfo* info);         // MEMGETOOBSEL
int mtd_platform_write_oob(int fd, const mtd_oob_buf* oob);       // MEMWRITEOOB
int mtd_platform_read_oob(int fd, mtd_oob_buf* oob);              // MEMREADOOB: into oob->ptr
int mtd_platform_ecc_stats(int fd, mtd_ecc_stats* stats);         // ECCGETSTATS

off_t mtd_platform_lseek(int fd, off_t offset, int whence);
ssize_t mtd_platform_write(int fd, const void* data, size_t length);
ssize_t mtd_platform_read(int fd, void* data, size_t length);
int mtd_platform_truncate(int fd, off_t length);                  // ftruncate (simulation files)

// The number N of the partition "/dev/mtd<N>" whose MTD name is name, as
// /proc/mtd (or /sys/class/mtd/mtd<N>/name) shows it: the way a device's
// partitions are found when their numbers differ from one board revision
// to the next. -1 with ENOENT when no partition has the name, ENOTUNIQ
// when more than one has it.
int mtd_platform_find_named(const char* name);
