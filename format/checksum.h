// SPDX-License-Identifier: Apache-2.0
// Check values of headers and payloads.
//
// crc32 is the CRC-32 of zlib (reflected polynomial 0xEDB88320), continued
// through its seed; sum32 is the 32-bit byte sum, continued the same way.
// crc32 runs on the fastest engine the processor offers (rom/
// checksum_engines.h), chosen on the first call; every engine gives the same
// result bit for bit.
// Both refuse a data address that is not a multiple of 4: every caller keeps
// its buffers aligned, so an unaligned address means a caller bug, and the
// refusal makes it visible instead of silently slower.
#pragma once

#include <cstdint>

uint32_t crc32(uint32_t seed, const void* data, uint32_t length);
uint32_t sum32(uint32_t seed, const void* data, uint32_t length);
