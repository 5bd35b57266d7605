// SPDX-License-Identifier: Apache-2.0
#include "trust/chunk_digests.h"

#include <sodium.h>

uint64_t trust_chunk_count(uint64_t image_size) {
  return image_size / TRUST_CHUNK_SIZE + (image_size % TRUST_CHUNK_SIZE != 0 ? 1 : 0);
}

uint32_t trust_chunk_length(uint64_t image_size, uint64_t index) {
  const uint64_t start = index * TRUST_CHUNK_SIZE;
  if (start >= image_size) return 0;
  const uint64_t rest = image_size - start;
  return rest < TRUST_CHUNK_SIZE ? static_cast<uint32_t>(rest) : TRUST_CHUNK_SIZE;
}

void trust_chunk_digest(const uint8_t* data, size_t length, uint8_t digest[TRUST_CHUNK_DIGEST_BYTES]) {
  crypto_generichash_blake2b(digest, TRUST_CHUNK_DIGEST_BYTES, data, length, nullptr, 0);
}

bool trust_chunk_matches(const ChunkDigests& d, uint64_t index, const uint8_t* data, size_t length) {
  if (index >= trust_chunk_count(d.image_size) || length != trust_chunk_length(d.image_size, index)) return false;
  if (d.digests.size() < (index + 1) * TRUST_CHUNK_DIGEST_BYTES) return false;
  if (!d.recorded.empty() && (index >= d.recorded.size() || d.recorded[index] == 0)) return false;
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  trust_chunk_digest(data, length, digest);
  return sodium_memcmp(digest, d.digests.data() + index * TRUST_CHUNK_DIGEST_BYTES, TRUST_CHUNK_DIGEST_BYTES) == 0;
}
