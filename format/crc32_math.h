// SPDX-License-Identifier: Apache-2.0
// Arithmetic on polynomials over GF(2) modulo the CRC-32 polynomial, in the
// bit-reflected form the CRC register uses (x^0 is the top bit, x^31 the
// lowest). Everything is constexpr: the engines derive their constants from
// it at compile time instead of carrying magic numbers.
#pragma once

#include <array>
#include <cstdint>

inline constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
inline constexpr uint32_t kCrcX0 = 1u << 31;  // the polynomial 1

// a * b modulo the polynomial.
constexpr uint32_t crc_mult_mod(uint32_t a, uint32_t b) {
  uint32_t m = kCrcX0, p = 0;
  for (; m != 0; m >>= 1) {
    if (a & m) p ^= b;
    b = (b & 1u) ? (b >> 1) ^ kCrcPolynomial : b >> 1;
  }
  return p;
}

// x^(2^k) modulo the polynomial, k = 0..63.
constexpr std::array<uint32_t, 64> crc_make_square_powers() {
  std::array<uint32_t, 64> t{};
  uint32_t p = kCrcX0 >> 1;  // x^1
  for (auto& v : t) {
    v = p;
    p = crc_mult_mod(p, p);
  }
  return t;
}
inline constexpr std::array<uint32_t, 64> kCrcSquarePowers = crc_make_square_powers();

// x^n modulo the polynomial.
constexpr uint32_t crc_x_pow_mod(uint64_t n) {
  uint32_t r = kCrcX0;
  for (int k = 0; n != 0; n >>= 1, ++k)
    if (n & 1u) r = crc_mult_mod(kCrcSquarePowers[k], r);
  return r;
}

// The register after crc_a's message followed by length_b further bytes
// whose own register (from zero) is crc_b: raw registers, no inversion.
constexpr uint32_t crc_join_registers(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return crc_mult_mod(crc_x_pow_mod(8 * length_b), crc_a) ^ crc_b;
}

static_assert(crc_x_pow_mod(0) == kCrcX0);
static_assert(crc_x_pow_mod(32) == kCrcPolynomial, "x^32 is the polynomial's low terms");
static_assert(crc_mult_mod(crc_x_pow_mod(100), crc_x_pow_mod(200)) == crc_x_pow_mod(300));
