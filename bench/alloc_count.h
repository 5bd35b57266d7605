// SPDX-License-Identifier: Apache-2.0
// Counts every allocation of the process for the memory figures of the
// benchmarks: malloc, calloc, realloc, free and the aligned forms are
// replaced by counting ones, each block counted by its usable size so that
// frees balance whatever function allocated it. Linked only into the
// benchmarks that report memory.
#pragma once

#include <cstdint>

int64_t bench_alloc_in_use();
int64_t bench_alloc_peak();
void bench_alloc_reset_peak(int64_t to);

// Peak bytes allocated above what was in use when fn started.
template <typename F>
int64_t peak_allocation(F fn) {
  const int64_t base = bench_alloc_in_use();
  bench_alloc_reset_peak(base);
  fn();
  return bench_alloc_peak() - base;
}
