// SPDX-License-Identifier: Apache-2.0
// The scramblers over arbitrary chunks: the vectorised decoders against a
// literal statement of the stored form, and the round trips in both
// directions, for every length from 0 up and for negative lengths.
//
// The chunk lives in a heap block of exactly its length, so a decoder that
// touches one byte past it shows under ASan. An input whose first byte is
// odd brings its own table in the next 192 bytes (the format is defined for
// any table; the built-in one is only one of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/scramble.h"
#include "tests/support/scramble_with.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// The decoders as the format states them, one byte and one pair at a time.
void reference_cypher3_decode(const uint8_t* table, uint8_t* b, int32_t length) {
  for (int32_t i = 0; i < length; ++i) b[i] = uint8_t(uint8_t(b[i] - table[32 + i % 32]) ^ table[i % 32]);
}

void reference_cypher4_decode(const uint8_t* table, uint8_t* b, int32_t length) {
  for (int32_t g = 0; g + 32 <= length; g += 32) {
    for (int32_t k = 0; k < 16; ++k) {
      const uint8_t x = b[g + k];
      const uint8_t y = b[g + 31 - k];
      b[g + k] = y;
      b[g + 31 - k] = uint8_t(x + y);
    }
  }
  for (int32_t i = 0; i < length; ++i) b[i] = uint8_t(uint8_t(b[i] ^ table[64 + i % 64]) + table[128 + i % 64]);
}

using Transform = void (*)(const uint8_t*, uint8_t*, int32_t);

std::unique_ptr<uint8_t[]> copy_of(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  return copy;
}

void check_equal(const uint8_t* got, const uint8_t* want, size_t size, const char* what) {
  if (size > 0 && std::memcmp(got, want, size) != 0) {
    size_t at = 0;
    while (got[at] == want[at]) ++at;
    fuzz_fail("%s differs at byte %zu of %zu", what, at, size);
  }
}

void check_cypher(const uint8_t* table, const uint8_t* chunk, size_t size, Transform decode, Transform encode,
                  Transform reference, const char* name) {
  const int32_t length = static_cast<int32_t>(size);

  auto decoded = copy_of(chunk, size);
  decode(table, decoded.get(), length);
  auto expected = copy_of(chunk, size);
  reference(table, expected.get(), length);
  check_equal(decoded.get(), expected.get(), size, name);

  // Both directions are bijections on every length.
  encode(table, decoded.get(), length);
  check_equal(decoded.get(), chunk, size, "encode after decode");
  auto stored = copy_of(chunk, size);
  encode(table, stored.get(), length);
  decode(table, stored.get(), length);
  check_equal(stored.get(), chunk, size, "decode after encode");

  // A length of 0 or less leaves the chunk alone.
  auto untouched = copy_of(chunk, size);
  decode(table, untouched.get(), -length);
  check_equal(untouched.get(), chunk, size, "a negative length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* table = scramble_table;
  if (size >= 1 + SCRAMBLE_TABLE_SIZE && (data[0] & 1) != 0) {
    table = data + 1;
    data += 1 + SCRAMBLE_TABLE_SIZE;
    size -= 1 + SCRAMBLE_TABLE_SIZE;
  }
  // Chunks are at most CODEC_CHUNK_SIZE; the run scripts keep inputs far
  // below that, and nothing here depends on it.
  auto own_table = copy_of(table, SCRAMBLE_TABLE_SIZE);
  check_cypher(own_table.get(), data, size, cypher3_decode_with, cypher3_encode_with, reference_cypher3_decode,
               "codec_cypher3_decode");
  check_cypher(own_table.get(), data, size, cypher4_decode_with, cypher4_encode_with, reference_cypher4_decode,
               "codec_cypher4_decode");

  // The ChunkTransform entry points use the built-in table and return the
  // length unchanged.
  if (table == scramble_table) {
    auto chunk = copy_of(data, size);
    const int32_t length = static_cast<int32_t>(size);
    if (codec_cypher3_decode(chunk.get(), length) != length || codec_cypher4_decode(chunk.get(), length) != length)
      fuzz_fail("a scrambler changed the length");
  }
  return 0;
}
