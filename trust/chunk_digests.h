// SPDX-License-Identifier: Apache-2.0
// The digest of every 64 KiB chunk of an image: recorded while its
// signature is checked (or read from the signed companion file), and
// compared with each chunk as the image is read again, so that what a mode
// uses is what the signature covered even when the file is written during
// the run. A BLAKE2b-256 digest per chunk: 32 bytes per 64 KiB, 0.05 % of
// the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint32_t TRUST_CHUNK_SIZE = 65536;
inline constexpr size_t TRUST_CHUNK_DIGEST_BYTES = 32;

struct ChunkDigests {
  uint64_t image_size = 0;
  std::vector<uint8_t> digests;  // TRUST_CHUNK_DIGEST_BYTES per chunk, in file order
  // Empty: every chunk has its digest. Else one entry per chunk, 0 for a
  // chunk that was not recorded (show info reads only the chunks that hold
  // headers): such a chunk is refused like a changed one.
  std::vector<uint8_t> recorded;
};

// Chunks of an image of this size (the last one may be short).
uint64_t trust_chunk_count(uint64_t image_size);
// Length of chunk index of an image of this size.
uint32_t trust_chunk_length(uint64_t image_size, uint64_t index);
void trust_chunk_digest(const uint8_t* data, size_t length, uint8_t digest[TRUST_CHUNK_DIGEST_BYTES]);
// True when data (length bytes) is chunk index as recorded.
bool trust_chunk_matches(const ChunkDigests& d, uint64_t index, const uint8_t* data, size_t length);
