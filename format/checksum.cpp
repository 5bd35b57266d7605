// SPDX-License-Identifier: Apache-2.0
#include "format/checksum.h"

#include <cstdio>

#include "format/checksum_engines.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

bool unaligned(const void* data) { return (reinterpret_cast<uintptr_t>(data) & 3u) != 0; }

#if defined(__x86_64__)
// SSE2 is part of every x86-64 processor: PSADBW adds eight bytes into a
// 64-bit lane in one instruction, so four accumulators keep up with memory.
uint32_t sum_bytes(uint32_t s, const uint8_t* p, uint32_t length) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
  const auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  for (; length >= 64; p += 64, length -= 64) {
    a0 = _mm_add_epi64(a0, _mm_sad_epu8(load(p), zero));
    a1 = _mm_add_epi64(a1, _mm_sad_epu8(load(p + 16), zero));
    a2 = _mm_add_epi64(a2, _mm_sad_epu8(load(p + 32), zero));
    a3 = _mm_add_epi64(a3, _mm_sad_epu8(load(p + 48), zero));
  }
  const __m128i a = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
  s += uint32_t(_mm_cvtsi128_si64(a)) + uint32_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
  while (length-- > 0) s += *p++;
  return s;
}
#else
// Sixteen lanes of partial sums, each far from overflow within a run of
// 2^24 bytes, let the compiler add sixteen bytes per instruction.
uint32_t sum_bytes(uint32_t s, const uint8_t* p, uint32_t length) {
  while (length >= 16) {
    uint32_t lanes[16] = {};
    const uint32_t run = length < (1u << 24) ? length & ~15u : (1u << 24);
    for (uint32_t i = 0; i < run; i += 16)
      for (int k = 0; k < 16; ++k) lanes[k] += p[i + k];
    for (uint32_t lane : lanes) s += lane;
    p += run;
    length -= run;
  }
  while (length-- > 0) s += *p++;
  return s;
}
#endif

}  // namespace

Crc32Engine crc32_engine() {
  static const Crc32Engine engine = crc32_pick(cpu_features());
  return engine;
}

uint32_t crc32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for crc32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  return crc32_engine()(seed, static_cast<const uint8_t*>(data), length);
}

uint32_t sum32(uint32_t seed, const void* data, uint32_t length) {
  if (unaligned(data)) {
    std::printf("unalign address for sum32(...),gave up!\n");
    return 0xFFFFFFFFu;
  }
  return sum_bytes(seed, static_cast<const uint8_t*>(data), length);
}
