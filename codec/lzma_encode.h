// SPDX-License-Identifier: Apache-2.0
// Streaming LZMA encoder for cypher1 payloads: reads plain data from one
// descriptor and writes the 13-byte LZMA header and the stream to another,
// in bounded memory (the encoder's tables for the dictionary size, and its
// own read-ahead), whatever the input size. Used by the image builder and by
// tests; burnkit itself only decodes.
#pragma once

#include <cstdint>

#include "common/result.h"

struct LzmaEncodeOptions {
  // The dictionary the decoder will allocate; the encoder shrinks it to the
  // input size when that is known and smaller.
  uint32_t dict_size = 1u << 23;
  int lc = 3;  // literal context bits, 0..8
  int lp = 0;  // literal position bits, 0..4
  int pb = 2;  // position bits, 0..4
  int level = 5;  // 0..9, speed against ratio
  bool end_mark = false;   // write an end mark after the data
  bool open_size = false;  // store the size as open (all ones); implies end_mark
  // Told now and then while encoding: the input bytes taken and the output
  // bytes written so far. nullptr: nobody watches.
  void (*progress)(void* context, uint64_t taken, uint64_t written) = nullptr;
  void* progress_context = nullptr;
};

// Value of length that reads to the end of the input (open size only).
inline constexpr uint64_t LZMA_ENCODE_TO_END = UINT64_MAX;

// Encodes length bytes read from in's current position and writes the
// header and stream to out's current position. With a known size the input
// must hold length bytes; with open_size it is read up to length bytes or
// to its end. Returns the number of bytes written to out, or BK_FAILED after
// printing one line.
int64_t lzma_encode_fd(int in, uint64_t length, int out, const LzmaEncodeOptions& options);
