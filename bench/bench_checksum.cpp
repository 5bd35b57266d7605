// SPDX-License-Identifier: Apache-2.0
// crc32 and sum32 throughput on one 64 MiB buffer, beside zlib's crc32 and
// beside the physical limit, a bare read of the same buffer, in the same
// run. Counters: ours, the peer and the limit in GB/s, ratio = ours / peer
// (crc32: target at least 3.0 on x86-64) and of_limit = ours / limit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "format/checksum.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

uint32_t zlib_peer_crc32(uint32_t seed, const uint8_t* data, size_t length);

namespace {

constexpr size_t kBufferSize = 64u << 20;

uint8_t* buffer() {
  static uint8_t* b = [] {
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, kBufferSize));
    uint32_t x = 1;
    for (size_t i = 0; i < kBufferSize; ++i) {
      x = x * 1103515245u + 12345u;
      p[i] = static_cast<uint8_t>(x >> 16);
    }
    return p;
  }();
  return b;
}

template <typename F>
double seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The three passes forwards in one iteration and backwards in the next, so
// that none of them always runs first (on the coldest cache and clock) or
// always last; an even count of iterations makes a repetition balanced.
template <typename A, typename B, typename C>
void in_turn(benchmark::IterationCount iteration, A a, B b, C c) {
  if (iteration % 2 == 0) {
    a();
    b();
    c();
  } else {
    c();
    b();
    a();
  }
}

// Reads every byte of the buffer once and does nothing else with it: 16
// bytes per load, four loads in flight, the result kept so that the loads
// stay.
uint64_t read_all(const uint8_t* b, size_t n) {
#if defined(__x86_64__)
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  const auto* v = reinterpret_cast<const __m128i*>(b);
  for (size_t i = 0; i + 4 <= n / 16; i += 4) {
    a0 = _mm_or_si128(a0, _mm_load_si128(v + i));
    a1 = _mm_or_si128(a1, _mm_load_si128(v + i + 1));
    a2 = _mm_or_si128(a2, _mm_load_si128(v + i + 2));
    a3 = _mm_or_si128(a3, _mm_load_si128(v + i + 3));
  }
  const __m128i a = _mm_or_si128(_mm_or_si128(a0, a1), _mm_or_si128(a2, a3));
  return uint64_t(_mm_cvtsi128_si64(a)) | uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
#else
  uint64_t r = 0;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w;
    std::memcpy(&w, b + i, 8);
    r |= w;
  }
  return r;
#endif
}

void report(benchmark::State& state, double ours, double peer, double limit) {
  const double gb = double(kBufferSize) * double(state.iterations()) / 1e9;
  state.counters["ours_GBps"] = gb / ours;
  state.counters["peer_GBps"] = gb / peer;
  state.counters["limit_GBps"] = gb / limit;
  state.counters["ratio"] = peer / ours;
  state.counters["of_limit"] = limit / ours;
}

void BM_Crc32VsZlib(benchmark::State& state) {
  const uint8_t* b = buffer();
  double ours = 0, peer = 0, limit = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    uint32_t a = 0, z = 0;
    uint64_t r = 0;
    in_turn(
        iteration++, [&] { ours += seconds([&] { a = crc32(0, b, kBufferSize); }); },
        [&] { peer += seconds([&] { z = zlib_peer_crc32(0, b, kBufferSize); }); },
        [&] { limit += seconds([&] { r = read_all(b, kBufferSize); }); });
    if (a != z) state.SkipWithError("crc32 differs from zlib");
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(r);
  }
  report(state, ours, peer, limit);
}
BENCHMARK(BM_Crc32VsZlib)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Sum32VsZlibCrc(benchmark::State& state) {
  const uint8_t* b = buffer();
  double ours = 0, peer = 0, limit = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    uint32_t a = 0, z = 0;
    uint64_t r = 0;
    in_turn(
        iteration++, [&] { ours += seconds([&] { a = sum32(0, b, kBufferSize); }); },
        [&] { peer += seconds([&] { z = zlib_peer_crc32(0, b, kBufferSize); }); },
        [&] { limit += seconds([&] { r = read_all(b, kBufferSize); }); });
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(z);
    benchmark::DoNotOptimize(r);
  }
  report(state, ours, peer, limit);
}
BENCHMARK(BM_Sum32VsZlibCrc)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
