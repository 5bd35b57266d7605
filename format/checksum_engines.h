// SPDX-License-Identifier: Apache-2.0
// The ways crc32 can be computed, and the choice among them.
//
// Every engine computes the same CRC-32 (zlib's: reflected polynomial
// 0xEDB88320, inverted before and after, continued through its seed) over
// data at any address. The table engine runs everywhere and is the
// reference; the others use instructions that only some processors have, so
// crc32() picks once, at run time, from what the processor reports.
#pragma once

#include <cstddef>
#include <cstdint>

using Crc32Engine = uint32_t (*)(uint32_t seed, const uint8_t* data, size_t length);

// Slicing-by-8 tables, in four joined lanes for large buffers.
uint32_t crc32_by_table(uint32_t seed, const uint8_t* data, size_t length);
// The table engine on the raw register (no inversion): the finishing step
// of the other engines.
uint32_t crc32_table_register(uint32_t reg, const uint8_t* data, size_t length);

// Carry-less multiplication folding (x86-64 PCLMULQDQ). Only call it when
// CpuFeatures::clmul is set; on other builds it is the table engine.
uint32_t crc32_by_clmul(uint32_t seed, const uint8_t* data, size_t length);
// The same with 256-bit registers (VPCLMULQDQ with AVX2). Only call it when
// CpuFeatures::wide_clmul is set; on other builds it is the table engine.
uint32_t crc32_by_wide_clmul(uint32_t seed, const uint8_t* data, size_t length);
// The ARMv8 CRC32 instructions (arm64). Only call it when
// CpuFeatures::armv8_crc is set; on other builds it is the table engine.
uint32_t crc32_by_armv8(uint32_t seed, const uint8_t* data, size_t length);

struct CpuFeatures {
  bool clmul = false;       // x86-64: PCLMULQDQ (cpuid leaf 1) with SSE4.1
  bool wide_clmul = false;  // x86-64: VPCLMULQDQ and AVX2, and the system saves ymm registers
  bool armv8_crc = false;   // arm64: HWCAP_CRC32
};

// What this processor offers, asked once from the processor or the kernel.
CpuFeatures cpu_features();

// The fastest engine the features allow; the table engine when none.
Crc32Engine crc32_pick(const CpuFeatures& features);

// The engine crc32() runs on: crc32_pick of this processor's features,
// asked once.
Crc32Engine crc32_engine();
