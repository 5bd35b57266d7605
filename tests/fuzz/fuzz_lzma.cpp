// SPDX-License-Identifier: Apache-2.0
// The LZMA adapter over an arbitrary cypher1 payload (13-byte header and
// stream), delivering into a counting sink.
//
// Checked on every input: no piece is larger than CODEC_CHUNK_SIZE; a success
// reports exactly the bytes delivered, which for a known size is that size;
// the descriptor is left open for its owner and nothing else is.
//
// The sink stops taking bytes after kSinkLimit, which both keeps a tiny
// stream that asks for gigabytes from making a run slow and exercises the
// path of a sink that refuses. The SDK allocates through the limited
// allocator of fuzz_lzma_alloc.cpp: a dictionary beyond its limit is
// refused as it would be on a small device, and the adapter must report
// that, not crash; whatever it did allocate it must free within the run.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/lzma_decode.h"
#include "codec/sink.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_lzma_alloc.h"
#include "tests/support/temp_file.h"

namespace {

// Enough for every dictionary below 1 MiB to wrap around; the decoding of
// more costs time and reaches nothing new.
constexpr uint64_t kSinkLimit = 1u << 20;
constexpr uint64_t kOpenSize = UINT64_MAX;

struct CountingSink {
  uint64_t delivered;
  uint64_t calls;
  uint8_t fold;
};

int32_t counting_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* sink = static_cast<CountingSink*>(context);
  if (length > CODEC_CHUNK_SIZE) fuzz_fail("the sink got a piece of %u bytes", length);
  sink->calls += 1;
  if (length == 0) return 0;
  if (sink->delivered + length > kSinkLimit) return -14;
  // Read every byte: a piece that is not all readable shows under ASan,
  // whose memcpy checks the whole source range. A loop of our own over
  // the bytes would cost a coverage hook per byte.
  static uint8_t scratch[CODEC_CHUNK_SIZE];
  std::memcpy(scratch, data, length);
  sink->fold ^= scratch[length - 1];
  sink->delivered += length;
  return static_cast<int32_t>(length);
}

uint64_t header_size(const uint8_t* data) {
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | data[5 + i];
  return size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  fuzz_write_image(data, size);
  const int fd_before = fuzz_lowest_free_fd();
  const int fd = ::open(fuzz_nest().image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fuzz_fail("cannot open the image");

  CountingSink sink{0, 0, 0};
  const uint64_t allocs_before = fuzz_lzma_alloc_calls();
  fuzz_begin_run();
  // The stored length does not bound the decoding; pass the real one.
  const int32_t result = codec_lzma_decode_region(PlainImage(fd), 0, static_cast<uint32_t>(size), counting_sink, &sink);
  fuzz_end_run();
  ::close(fd);

  if (result < 0 && result != -14) fuzz_fail("codec_lzma_decode_region returned %d", result);
  if (result >= 0) {
    if (static_cast<uint64_t>(result) != sink.delivered)
      fuzz_fail("success with %d bytes, but %llu were delivered", result,
                static_cast<unsigned long long>(sink.delivered));
    if (size < LZMA_HEADER_SIZE) fuzz_fail("success on a payload shorter than its header");
    const uint64_t known = header_size(data);
    if (known != kOpenSize && known != sink.delivered)
      fuzz_fail("success with %llu bytes for a header that says %llu",
                static_cast<unsigned long long>(sink.delivered), static_cast<unsigned long long>(known));
  }
  if (fuzz_lowest_free_fd() != fd_before) fuzz_fail("the decoder left a descriptor open");
  if (fuzz_lzma_alloc_live() != 0)
    fuzz_fail("the decoder left %lld LZMA allocations unfreed", static_cast<long long>(fuzz_lzma_alloc_live()));
  // Every header with valid properties makes the SDK allocate its tables.
  if (size >= LZMA_HEADER_SIZE && data[0] < 225 && fuzz_lzma_alloc_calls() == allocs_before)
    fuzz_fail("the decoder allocated nothing through the limited allocator; the limit no longer holds");
  // The two chunk buffers plus what the header asks for.
  uint64_t asked = 0;
  if (size >= LZMA_HEADER_SIZE && data[0] < 225) {
    uint64_t dictionary = uint64_t(data[1]) | uint64_t(data[2]) << 8 | uint64_t(data[3]) << 16 |
                          uint64_t(data[4]) << 24;
    if (dictionary < 4096) dictionary = 4096;
    asked = dictionary + (1846 + (uint64_t(768) << (data[0] % 9 + data[0] / 9 % 5))) * 4;
  }
  fuzz_check_heap(2 * 65536 + 4096 + asked, "the LZMA adapter");
  return 0;
}
