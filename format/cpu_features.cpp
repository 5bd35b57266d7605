// SPDX-License-Identifier: Apache-2.0
// Asking the processor (x86-64: cpuid) or the kernel (arm64: the hardware
// capabilities of the auxiliary vector) which instructions it offers.
#include "format/checksum_engines.h"

#if defined(__x86_64__)
#include <cpuid.h>

namespace {
uint64_t xgetbv0() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t(hi) << 32) | lo;
}
}  // namespace
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

CpuFeatures cpu_features() {
  CpuFeatures f;
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  f.clmul = (c & bit_PCLMUL) && (c & bit_SSE4_1);
  // 256-bit registers need the system's consent too: it must save them on
  // a context switch (XCR0 bits 1 and 2, readable once OSXSAVE is set).
  const bool ymm_saved = (c & bit_OSXSAVE) && (xgetbv0() & 6u) == 6u;
  if (f.clmul && ymm_saved && __get_cpuid_count(7, 0, &a, &b, &c, &d))
    f.wide_clmul = (b & bit_AVX2) && (c & bit_VPCLMULQDQ);
#elif defined(__aarch64__)
  f.armv8_crc = (getauxval(AT_HWCAP) & HWCAP_CRC32) != 0;
#endif
  return f;
}

Crc32Engine crc32_pick(const CpuFeatures& features) {
#if defined(__x86_64__)
  if (features.wide_clmul) return crc32_by_wide_clmul;
  if (features.clmul) return crc32_by_clmul;
#elif defined(__aarch64__)
  if (features.armv8_crc) return crc32_by_armv8;
#endif
  (void)features;
  return crc32_by_table;
}
