// SPDX-License-Identifier: Apache-2.0
// The free regions of a NAND page's OOB area, as the driver's layout
// (MEMGETOOBSEL) describes them: the only OOB bytes burnkit programs.
#pragma once

#include <mtd/mtd-abi.h>

#include <cstdint>

// Copies the free regions of one page's OOB input into area (oobsize
// bytes); the other bytes of area are left as they are. Regions reaching
// past the OOB area are cut off there.
void nand_copy_free_oob(const nand_oobinfo& layout, const uint8_t* input, uint32_t oobsize, uint8_t* area);
