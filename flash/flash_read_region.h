// SPDX-License-Identifier: Apache-2.0
// Streams a stored payload from the image into an OutputSink, 65536 bytes at
// a time, through an optional in-place transform (the scramblers).
#pragma once

#include <cstdint>

#include "common/result.h"
#include "codec/sink.h"

// Returns the stored length; BK_ENOMEM when the read buffer cannot be allocated;
// BK_FAILED when the image cannot be positioned or read, when it ends before the
// stored length, or when the sink refuses a piece.
int32_t flash_read_region(int image, int32_t offset, uint32_t length, ChunkTransform transform, OutputSink sink,
                          void* context);
