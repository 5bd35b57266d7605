// SPDX-License-Identifier: Apache-2.0
// Reading back a chunk that a flash writer has just written and comparing
// it with what was handed to the writer (--readback).
//
// The flash is read where the writer put the data: on NAND page by page from
// the chunk's first device offset, passing over the bad erase blocks that
// the writer passed over, and for the OOB layout also the free OOB bytes
// that the writer placed; on every other device the plain bytes. In a
// simulation run the simulation file is read instead, from where the chunk
// began in it. A read that fails, comes back short or differs fails the
// chunk: one line names the partition (or the simulation file), the block,
// the offset of the first differing byte and both values.
//
// On NAND a page whose ECC cannot correct it still reads as (damaged) data,
// so the bytes themselves are compared.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/result.h"
#include "flash/mtd/mtd_target.h"

// The largest page and OOB area the NAND writer accepts (2048/64).
inline constexpr uint32_t FLASH_READBACK_PAGE_MAX = 2048;
inline constexpr uint32_t FLASH_READBACK_OOB_MAX = 64;

struct FlashReadback {
  int device;
  int output;            // the simulation file, or -1 in a real run
  MtdKind kind;
  int32_t layout;        // FLASH_DATA_RAW or FLASH_DATA_OOB (NAND only)
  const char* where;     // the device path, or the simulation file's name
  const char* block;     // the block's name, for the failure line
  uint8_t* buffer;       // room for buffer_size bytes
  uint32_t buffer_size;  // at least one page with its OOB area
};

// The chunk of length bytes at data was written from device_offset on (the
// device) or from file_offset on (the simulation file). Returns 0 when what
// is there now is the same, BK_FAILED after the failure line (errno EIO for a
// difference, ENODATA for a read that came back short).
int32_t flash_readback(const FlashReadback& readback, const uint8_t* data, uint32_t length, uint32_t device_offset,
                       off_t file_offset);
