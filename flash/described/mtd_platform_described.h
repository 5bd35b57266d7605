// SPDX-License-Identifier: Apache-2.0
// Described partitions behind the platform layer: in a dry run with
// --geometry, "/dev/mtd<N>" is not the machine's device but the partition
// that the description gives for N, answering MEMGETINFO, MEMGETBADBLOCK,
// MEMGETOOBSEL and positioning as the kernel's MTD character device does
// over such a chip. The rest of flash/ cannot tell the difference, so the
// listing, the chunking and the simulation file come out as they would on
// the device.
//
// Nothing is ever written, erased or read back through a described
// partition (a dry run writes and reads back only its simulation files):
// such requests fail, with EROFS and ENXIO.
// Every other path (the simulation files) still goes to the system.
#pragma once

#include <mtd/mtd-abi.h>
#include <sys/types.h>

#include "flash/described/mtd_chip_desc.h"

// From now on every "/dev/mtd..." path is answered from chip: a partition
// it does not describe does not exist (ENOENT), whatever the machine has.
void mtd_platform_describe(const MtdChip& chip);

// The platform functions' side (mtd_platform_linux.cpp): whether a path or
// a descriptor belongs to the described partitions, and their answers.
bool mtd_described_active();
bool mtd_described_path(const char* path);
// The partition whose description says name=NAME (mtd_platform_find_named).
int mtd_described_find_named(const char* name);
bool mtd_described_fd(int fd);
int mtd_described_open(const char* path);
int mtd_described_close(int fd);
// flock: always had.
int mtd_described_lock(int fd);
int mtd_described_get_info(int fd, mtd_info_user* info);
int mtd_described_get_bad_block(int fd, const loff_t* offset);
int mtd_described_get_oob_sel(int fd, nand_oobinfo* info);
off_t mtd_described_lseek(int fd, off_t offset, int whence);
// MEMERASE, MEMWRITEOOB and write; MEMREADOOB and read.
int mtd_described_refuse_write(int fd);
int mtd_described_refuse_read(int fd);
