// SPDX-License-Identifier: Apache-2.0
// Region copy between descriptors, chunk by chunk, with an optional in-place
// transform: the carrier of plain and scrambled payloads and of whole blocks.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "codec/sink.h"

// Copies length bytes that start at offset of in to out's current position.
// Returns the bytes written (less than length when in ends early) or BK_FAILED.
int32_t rom_copy_region(int in, int32_t offset, uint32_t length, int out, uint32_t chunk_size,
                        ChunkTransform transform);

// Positions in at offset and out at out_offset, then copies in
// ROM_CHUNK_SIZE pieces without transform.
int32_t rom_copy(int in, int32_t offset, uint32_t length, int out, int32_t out_offset);
