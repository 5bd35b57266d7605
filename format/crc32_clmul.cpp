// SPDX-License-Identifier: Apache-2.0
// The crc32 engine for x86-64 processors with carry-less multiplication.
//
// The data are taken as one long polynomial, 128 bits at a time. A block A
// that lies F bits before a later block B adds A * x^F to everything after
// it, and modulo the CRC polynomial that product can be replaced by anything
// congruent to it: splitting A into halves A = Ah * x^64 + Al gives
// Ah * (x^(F+64) mod P) + Al * (x^F mod P), which is below 96 bits and is
// simply xored into B. Four blocks of 128 bits travel side by side (folded
// over F = 512 bits), are then folded into one (F = 128), and the last 128
// bits and the bytes after them go through the table engine, which turns
// them into the register.
//
// Bit order: the CRC is bit-reflected, so the lowest bit of a 128-bit load
// is its highest power, x^127. A carry-less product of two 64-bit reflected
// values then lands one place short of the 128-bit layout (it has 127
// bits), which the constants absorb: each is x^(e - 1) mod P, put in the top
// half of its 64-bit lane so that a reflected product needs no shift.
#include "format/checksum_engines.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include "format/crc32_math.h"

namespace {

// x^e mod P, reflected, as the upper 32 bits of a 64-bit lane, with the one
// place the reflected product loses folded in.
constexpr uint64_t fold_constant(uint32_t e) { return uint64_t(crc_x_pow_mod(e - 1)) << 32; }

// Low lane multiplies the low (higher powers) half of a block, high lane
// the high half.
#define BURNKIT_FOLD_CONSTANTS(f) _mm_set_epi64x(int64_t(fold_constant(f)), int64_t(fold_constant((f) + 64)))

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i a, __m128i k, __m128i b) {
  const __m128i hi = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i lo = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), b);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds x over the whole 16-byte blocks left, then hands the last 128 bits
// and the bytes after them to the table engine.
__attribute__((target("pclmul,sse4.1"))) uint32_t finish(__m128i x, const uint8_t* p, size_t length) {
  const __m128i k128 = BURNKIT_FOLD_CONSTANTS(128);
  for (; length >= 16; p += 16, length -= 16) x = fold(x, k128, load(p));
  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return ~crc32_table_register(crc32_table_register(0, last, sizeof last), p, length);
}

constexpr int kWideLanes = 4;            // 256-bit accumulators
constexpr size_t kWideStep = kWideLanes * 32;  // bytes per round

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) inline __m256i fold_wide(__m256i a, __m256i k, __m256i b) {
  const __m256i hi = _mm256_clmulepi64_epi128(a, k, 0x00);
  const __m256i lo = _mm256_clmulepi64_epi128(a, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(hi, lo), b);
}

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) inline __m256i load_wide(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

// The same folding, two 128-bit blocks per instruction: eight blocks travel
// side by side, each folded over 1024 bits.
__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t crc32_by_wide_clmul(uint32_t seed,
                                                                                     const uint8_t* p,
                                                                                     size_t length) {
  if (length < 2 * kWideStep) return crc32_by_clmul(seed, p, length);

  __m256i y[kWideLanes];
  for (int i = 0; i < kWideLanes; ++i) y[i] = load_wide(p + 32 * i);
  y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(~seed))));
  p += kWideStep;
  length -= kWideStep;

  const __m256i k1024 = _mm256_broadcastsi128_si256(BURNKIT_FOLD_CONSTANTS(1024));
  for (; length >= kWideStep; p += kWideStep, length -= kWideStep) {
    for (int i = 0; i < kWideLanes; ++i) y[i] = fold_wide(y[i], k1024, load_wide(p + 32 * i));
  }

  // The eight blocks are consecutive in the data: fold them into one.
  const __m128i k128 = BURNKIT_FOLD_CONSTANTS(128);
  __m128i x = _mm256_castsi256_si128(y[0]);
  x = fold(x, k128, _mm256_extracti128_si256(y[0], 1));
  for (int i = 1; i < kWideLanes; ++i) {
    x = fold(x, k128, _mm256_castsi256_si128(y[i]));
    x = fold(x, k128, _mm256_extracti128_si256(y[i], 1));
  }
  return finish(x, p, length);
}

__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_by_clmul(uint32_t seed, const uint8_t* p,
                                                                  size_t length) {
  if (length < 64) return ~crc32_table_register(~seed, p, length);

  // The register enters as if xored into the first four bytes.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(~seed)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  length -= 64;

  const __m128i k512 = BURNKIT_FOLD_CONSTANTS(512);
  for (; length >= 64; p += 64, length -= 64) {
    x0 = fold(x0, k512, load(p));
    x1 = fold(x1, k512, load(p + 16));
    x2 = fold(x2, k512, load(p + 32));
    x3 = fold(x3, k512, load(p + 48));
  }

  const __m128i k128 = BURNKIT_FOLD_CONSTANTS(128);
  __m128i x = fold(fold(fold(x0, k128, x1), k128, x2), k128, x3);
  for (; length >= 16; p += 16, length -= 16) x = fold(x, k128, load(p));

  alignas(16) uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
  return ~crc32_table_register(crc32_table_register(0, last, sizeof last), p, length);
}

#else

uint32_t crc32_by_clmul(uint32_t seed, const uint8_t* data, size_t length) {
  return crc32_by_table(seed, data, length);
}

uint32_t crc32_by_wide_clmul(uint32_t seed, const uint8_t* data, size_t length) {
  return crc32_by_table(seed, data, length);
}

#endif
