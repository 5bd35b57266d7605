// SPDX-License-Identifier: Apache-2.0
// MEMGETINFO as the kernel's MTD character device answers it for a chip of
// a given type and geometry: the one emulation of it, for the described
// partitions of a dry run and for the emulated chip of the tests.
#pragma once

#include <mtd/mtd-abi.h>

#include <cstdint>

struct MtdGeometry {
  uint8_t type;  // MTD_NANDFLASH, MTD_NORFLASH, ...
  uint32_t size;
  uint32_t erasesize;
  uint32_t writesize;
  uint32_t oobsize;
};

// SLC and MLC NAND: the chips with bad blocks and OOB areas.
bool mtd_type_is_nand(uint8_t type);

// The record MEMGETINFO fills, capabilities by the type as the kernel sets them.
mtd_info_user mtd_info_answer(const MtdGeometry& geometry);
