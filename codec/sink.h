// SPDX-License-Identifier: Apache-2.0
// The two shapes through which every decoder works.
//
// A decoder pushes decoded bytes through an OutputSink (a function with the
// consumer's context), at most CODEC_CHUNK_SIZE bytes per call, in payload
// order. A ChunkTransform decodes one chunk in place and returns the number
// of valid bytes afterwards.
#pragma once

#include <cstdint>

#include "common/result.h"

inline constexpr uint32_t CODEC_CHUNK_SIZE = 65536;

// Returns length when every byte was taken, a negative value (BK_FAILED) after the
// sink has printed its own line. A length of 0 is answered with 0.
using OutputSink = int32_t (*)(void* context, const uint8_t* data, uint32_t length);

// A sink that returns BK_STOPPED (common/result.h) was asked to stop: the
// decoder ends without a line of its own and fails; the sink's owner says
// why.

using ChunkTransform = int32_t (*)(uint8_t* buffer, int32_t length);

// Whether a count of decoded bytes can grow by more and still be a result.
// Every count of the pipeline is 32 signed bits, like the results that carry
// it; a payload that would take it further (a few KiB of LZMA stream can ask
// for gigabytes) is refused before the count would wrap.
inline bool codec_count_fits(uint64_t count, uint64_t more) {
  return count <= uint64_t(INT32_MAX) && more <= uint64_t(INT32_MAX) - count;
}
