// SPDX-License-Identifier: Apache-2.0
// Per-type decoders and the decode dispatch used by extraction.
#pragma once

#include <cstdint>

#include "common/result.h"

int32_t rom_decode_none(int in, int32_t offset, uint32_t length, int out, int32_t out_offset);
int32_t rom_decode_cypher3(int in, int32_t offset, uint32_t length, int out, int32_t out_offset);
int32_t rom_decode_cypher4(int in, int32_t offset, uint32_t length, int out, int32_t out_offset);

// Writes the decoded payload of a block to out from position 0. Returns a
// count greater than 0 when something was decoded, 0 when there was nothing
// to copy, BK_FAILED after a reported failure. A payload that the image cuts
// short is a failure for every type ("failed to copy file,%m" with
// ENODATA); the output keeps what was copied.
int32_t rom_decode(uint32_t cypher, int in, int32_t offset, uint32_t length, int out);
