// SPDX-License-Identifier: Apache-2.0
// The crc32 engine for arm64 processors with the ARMv8 CRC32 instructions,
// which compute exactly this CRC (the reflected polynomial 0xEDB88320) over
// 8 bytes per instruction. One instruction chain is bound by its latency,
// so large buffers run in four lanes over consecutive quarters whose
// registers are joined afterwards.
#include "format/checksum_engines.h"

#if defined(__aarch64__)

#include <arm_acle.h>

#include <cstring>

#include "format/crc32_math.h"

namespace {

constexpr size_t kLaneThreshold = 4096;
constexpr int kLanes = 4;

__attribute__((target("+crc"))) inline uint32_t step8(uint32_t c, const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);  // arm64 Linux is little-endian; any alignment
  return __crc32d(c, v);
}

__attribute__((target("+crc"))) uint32_t run(uint32_t c, const uint8_t* p, size_t length) {
  for (; length >= 8; p += 8, length -= 8) c = step8(c, p);
  while (length-- > 0) c = __crc32b(c, *p++);
  return c;
}

}  // namespace

__attribute__((target("+crc"))) uint32_t crc32_by_armv8(uint32_t seed, const uint8_t* p, size_t length) {
  if (length < kLaneThreshold) return ~run(~seed, p, length);
  const size_t lane = (length / kLanes) & ~size_t(7);
  uint32_t c[kLanes] = {~seed, 0, 0, 0};
  for (size_t at = 0; at < lane; at += 8) {
    c[0] = step8(c[0], p + at);
    c[1] = step8(c[1], p + lane + at);
    c[2] = step8(c[2], p + 2 * lane + at);
    c[3] = step8(c[3], p + 3 * lane + at);
  }
  uint32_t reg = c[0];
  for (int k = 1; k < kLanes; ++k) reg = crc_join_registers(reg, c[k], lane);
  const size_t done = kLanes * lane;
  return ~run(reg, p + done, length - done);
}

#else

uint32_t crc32_by_armv8(uint32_t seed, const uint8_t* data, size_t length) {
  return crc32_by_table(seed, data, length);
}

#endif
