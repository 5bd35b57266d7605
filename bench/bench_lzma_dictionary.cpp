// SPDX-License-Identifier: Apache-2.0
// How much dictionary the cypher1 decoder takes, beside what the stream can
// use.
//
// BM_DictionaryFollowsTheStream: codec_lzma_decode_region over payloads whose
// header names a dictionary D, decoding N bytes, with the size known or
// open, counting every allocation made through the decoder's allocator.
// With a known size the decoder never refers back further than the bytes it
// produced, so it takes min(D, N) (at least the decoder's 4 KiB); with an
// open size the header's D stands. Counters: ours_dictionary = the largest
// single allocation, ours_peak = everything held at once (dictionary and
// probability tables), peer_header = what the header asks for (what a
// decoder that takes it at its word allocates), limit_bound = the bound
// above, ratio = dictionary / header and of_limit = dictionary / bound
// (target: 1.00).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzma_alloc.h"
#include "codec/lzma_decode.h"
#include "codec/lzma_encode.h"
#include "common/unique_fd.h"
#include "tests/support/temp_file.h"

namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;

int64_t g_live = 0, g_peak = 0, g_largest = 0;

void* counting_alloc(void*, size_t size) {
  if (size == 0) return nullptr;
  void* p = std::malloc(size);
  if (p == nullptr) return nullptr;
  g_live += int64_t(malloc_usable_size(p));
  g_peak = std::max(g_peak, g_live);
  g_largest = std::max(g_largest, int64_t(size));
  return p;
}

void counting_free(void*, void* p) {
  if (p != nullptr) g_live -= int64_t(malloc_usable_size(p));
  std::free(p);
}

// An LZMA payload of n bytes of text-like data in a temporary file, its
// header naming the dictionary `dictionary` and, with open, an open size.
UniqueFd payload_file(uint64_t n, uint32_t dictionary, bool open) {
  char plain_name[] = "/tmp/burnkit-bench-plain-XXXXXX";
  UniqueFd plain(::mkstemp(plain_name));
  ::unlink(plain_name);
  std::vector<uint8_t> chunk(64 * kKiB);
  uint32_t x = 12345;
  for (uint64_t done = 0; done < n; done += chunk.size()) {
    for (uint8_t& b : chunk) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>('a' + (x >> 16) % 8);  // compressible, never trivially
    }
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(chunk.size(), n - done));
    if (::write(plain.get(), chunk.data(), piece) != static_cast<ssize_t>(piece)) return UniqueFd();
  }
  ::lseek(plain.get(), 0, SEEK_SET);
  char stream_name[] = "/tmp/burnkit-bench-lzma-XXXXXX";
  UniqueFd stream(::mkstemp(stream_name));
  ::unlink(stream_name);
  LzmaEncodeOptions options;
  options.level = 1;
  options.open_size = open;
  options.dict_size = 1u << 20;
  if (lzma_encode_fd(plain.get(), open ? LZMA_ENCODE_TO_END : n, stream.get(), options) < 0) return UniqueFd();
  // The dictionary size field, little-endian after the properties byte.
  uint8_t field[4] = {uint8_t(dictionary), uint8_t(dictionary >> 8), uint8_t(dictionary >> 16),
                      uint8_t(dictionary >> 24)};
  if (::pwrite(stream.get(), field, sizeof field, 1) != 4) return UniqueFd();
  return stream;
}

int32_t discard(void*, const uint8_t*, uint32_t length) { return static_cast<int32_t>(length); }

void BM_DictionaryFollowsTheStream(benchmark::State& state) {
  const uint64_t dictionary = uint64_t(state.range(0)) * kKiB;
  const uint64_t decoded = uint64_t(state.range(1)) * kKiB;
  const bool open = state.range(2) != 0;
  const uint32_t header_value = dictionary >= (uint64_t(1) << 32) ? 0xFFFFFFFFu : uint32_t(dictionary);
  UniqueFd payload = payload_file(decoded, header_value, open);
  if (!payload.valid()) {
    state.SkipWithError("payload not built");
    return;
  }
  // The decoder reads no further than the stored length it is given.
  const off_t stored = ::lseek(payload.get(), 0, SEEK_END);
  const ISzAlloc saved = lzma_heap_alloc;
  lzma_heap_alloc = ISzAlloc{counting_alloc, counting_free};
  int32_t result = 0;
  for (auto _ : state) {
    g_live = g_peak = g_largest = 0;
    result = codec_lzma_decode_region(PlainImage(payload.get()), 0, uint32_t(stored), discard, nullptr);
  }
  lzma_heap_alloc = saved;
  // An open size is returned as the produced count too; only a failure is negative.
  if (result < 0 || uint64_t(result) != decoded) state.SkipWithError("decoding failed");
  const double expected = open ? double(header_value) : double(std::max<uint64_t>(4 * kKiB, std::min(dictionary, decoded)));
  state.counters["ours_dictionary"] = double(g_largest);
  state.counters["ours_peak"] = double(g_peak);
  state.counters["peer_header"] = double(header_value);
  state.counters["limit_bound"] = expected;
  state.counters["ratio"] = double(g_largest) / double(header_value);
  state.counters["of_limit"] = double(g_largest) / expected;
}
// Arguments: header dictionary in KiB, decoded bytes in KiB, open size.
BENCHMARK(BM_DictionaryFollowsTheStream)
    ->Args({4 * 1024 * 1024, 96, 0})   // the 4 GiB header of a 96 KiB block
    ->Args({64 * 1024, 1024, 0})       // 64 MiB named, 1 MiB decoded
    ->Args({1024, 16 * 1024, 0})       // 1 MiB named, 16 MiB decoded: the dictionary is the bound
    ->Args({64 * 1024, 96, 1})         // open size: the header's 64 MiB stands
    ->ArgNames({"dict_KiB", "decoded_KiB", "open"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
