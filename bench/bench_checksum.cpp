// crc32 and sum32 throughput on one 64 MiB buffer, beside zlib's crc32 on the
// same buffer in the same run. Counters: ours and the peer in GB/s, and
// ratio = ours / peer (target: at least 1.0 for crc32).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "rom/checksum.h"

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

void report(benchmark::State& state, double ours, double peer) {
  const double gb = double(kBufferSize) * double(state.iterations()) / 1e9;
  state.counters["ours_GBps"] = gb / ours;
  state.counters["peer_GBps"] = gb / peer;
  state.counters["ratio"] = peer / ours;
}

void BM_Crc32VsZlib(benchmark::State& state) {
  const uint8_t* b = buffer();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    uint32_t a = 0, z = 0;
    ours += seconds([&] { a = crc32(0, b, kBufferSize); });
    peer += seconds([&] { z = zlib_peer_crc32(0, b, kBufferSize); });
    if (a != z) state.SkipWithError("crc32 differs from zlib");
    benchmark::DoNotOptimize(a);
  }
  report(state, ours, peer);
}
BENCHMARK(BM_Crc32VsZlib)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Sum32VsZlibCrc(benchmark::State& state) {
  const uint8_t* b = buffer();
  double ours = 0, peer = 0;
  for (auto _ : state) {
    uint32_t a = 0, z = 0;
    ours += seconds([&] { a = sum32(0, b, kBufferSize); });
    peer += seconds([&] { z = zlib_peer_crc32(0, b, kBufferSize); });
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(z);
  }
  report(state, ours, peer);
}
BENCHMARK(BM_Sum32VsZlibCrc)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
