// SPDX-License-Identifier: Apache-2.0
// cypher3 and cypher4 decoding throughput over one 64 MiB buffer, in the
// 65536-byte chunks that extraction and installation decode, beside memcpy
// of the same chunks (each byte read once and written once, as in-place
// decoding does) in the same run: memcpy is the physical limit of a pass
// that reads and writes every byte. Counters: ours and the limit in GB/s,
// and of_limit = ours / limit. Target: at least 1.5 GB/s for both decoders.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "codec/scramble.h"
#include "codec/sink.h"

namespace {

constexpr size_t kBufferSize = 64u << 20;

uint8_t* filled_buffer() {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, kBufferSize));
  uint32_t x = 1;
  for (size_t i = 0; i < kBufferSize; ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<uint8_t>(x >> 16);
  }
  return p;
}

uint8_t* source() {
  static uint8_t* b = filled_buffer();
  return b;
}

uint8_t* destination() {
  static uint8_t* b = filled_buffer();
  return b;
}

template <typename F>
double seconds(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void memcpy_chunks(uint8_t* dst, const uint8_t* src) {
  for (size_t at = 0; at < kBufferSize; at += CODEC_CHUNK_SIZE) std::memcpy(dst + at, src + at, CODEC_CHUNK_SIZE);
  benchmark::ClobberMemory();
}

void decode_chunks(ChunkTransform decode, uint8_t* buf) {
  for (size_t at = 0; at < kBufferSize; at += CODEC_CHUNK_SIZE) decode(buf + at, int32_t(CODEC_CHUNK_SIZE));
  benchmark::ClobberMemory();
}

void run(benchmark::State& state, ChunkTransform decode) {
  uint8_t* src = source();
  uint8_t* dst = destination();
  double ours = 0, limit = 0;
  bool decode_first = true;
  for (auto _ : state) {
    // In turn first and second, so that neither always meets the colder
    // cache; the iteration count is even.
    if (decode_first) ours += seconds([&] { decode_chunks(decode, src); });
    limit += seconds([&] { memcpy_chunks(dst, src); });
    if (!decode_first) ours += seconds([&] { decode_chunks(decode, src); });
    decode_first = !decode_first;
  }
  const double gb = double(kBufferSize) * double(state.iterations()) / 1e9;
  state.counters["ours_GBps"] = gb / ours;
  state.counters["limit_GBps"] = gb / limit;
  state.counters["of_limit"] = limit / ours;
}

void BM_Cypher3DecodeVsMemcpy(benchmark::State& state) { run(state, codec_cypher3_decode); }
BENCHMARK(BM_Cypher3DecodeVsMemcpy)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Cypher4DecodeVsMemcpy(benchmark::State& state) { run(state, codec_cypher4_decode); }
BENCHMARK(BM_Cypher4DecodeVsMemcpy)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
