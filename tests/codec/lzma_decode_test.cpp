// SPDX-License-Identifier: Apache-2.0
#include "codec/lzma_decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/decode.h"
#include "codec/file_sink.h"
#include "codec/lzma_alloc.h"
#include "codec/lzma_encode.h"
#include "format/format.h"
#include "tests/codec/codec_fixtures.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes every piece and remembers how they came; refuses one when asked,
// printing its own line as a sink must.
struct Recorder {
  std::vector<uint32_t> pieces;
  Bytes data;
  int refuse_piece = -1;  // index among the non-empty pieces
  int non_empty = 0;
};

int32_t record_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* r = static_cast<Recorder*>(context);
  r->pieces.push_back(length);
  if (length == 0) return 0;
  if (r->non_empty++ == r->refuse_piece) {
    std::printf("sink refused\n");
    std::fflush(stdout);
    errno = ENOSPC;  // as a full disk would leave it: the adapter's line shows the sink's error
    return -14;
  }
  r->data.insert(r->data.end(), data, data + length);
  return int32_t(length);
}

struct RegionRun {
  int32_t result;
  std::string printed;
  std::string fd;  // the input descriptor as messages show it
};

// The stored length bounds what is read; by default the whole image is the
// payload's room.
RegionRun run_region(const Bytes& image, int32_t offset, Recorder* rec, uint32_t length = UINT32_MAX) {
  UniqueFd in = temp_fd(image);
  RegionRun r{};
  r.fd = fd_shown(in.get());
  errno = 0;
  r.printed = capture_stdout([&] { r.result = codec_lzma_decode_region(PlainImage(in.get()), offset, length, record_sink, rec); });
  return r;
}

LzmaEncodeOptions with_props(int lc, int lp, int pb, bool end_mark) {
  LzmaEncodeOptions o;
  o.lc = lc;
  o.lp = lp;
  o.pb = pb;
  o.end_mark = end_mark;
  return o;
}

TEST(LzmaDecode, KnownSizeDecodesExactlyThatManyBytesForEveryProperty) {
  struct Case {
    const char* name;
    LzmaEncodeOptions options;
    uint8_t props_byte;
  };
  const Case cases[] = {
      {"defaults", with_props(3, 0, 2, false), 93},
      {"end mark after the size", with_props(3, 0, 2, true), 93},
      {"lc + lp above 4", with_props(8, 4, 2, false), 134},
      {"no context bits", with_props(0, 0, 0, false), 0},
  };
  const Bytes plain = compressible_bytes(150000);
  for (const Case& c : cases) {
    const Bytes payload = lzma_payload(plain, c.options);
    ASSERT_GT(payload.size(), LZMA_HEADER_SIZE) << c.name;
    EXPECT_EQ(payload[0], c.props_byte) << c.name;
    Recorder rec;
    RegionRun r = run_region(payload, 0, &rec);
    EXPECT_EQ(r.result, int32_t(plain.size())) << c.name;
    EXPECT_EQ(r.printed, "") << c.name;
    EXPECT_EQ(rec.data, plain) << c.name;
  }
}

TEST(LzmaDecode, OpenSizeEndsAtTheEndMarkAndCountsTheBytes) {
  const Bytes plain = compressible_bytes(90000);
  LzmaEncodeOptions open;
  open.open_size = true;
  Bytes image = pattern_bytes(33);
  const Bytes payload = lzma_payload(plain, open);
  ASSERT_EQ(Bytes(payload.begin() + 5, payload.begin() + 13), Bytes(8, 0xFF));
  image.insert(image.end(), payload.begin(), payload.end());
  // Whatever follows the stream (here another payload) is never decoded.
  const Bytes next = lzma_payload(compressible_bytes(5000, 3));
  image.insert(image.end(), next.begin(), next.end());
  Recorder rec;
  RegionRun r = run_region(image, 33, &rec);
  EXPECT_EQ(r.result, int32_t(plain.size()));
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(rec.data, plain);
}

// Every allocation of the decoder goes through lzma_heap_alloc; this one
// remembers the largest request and refuses what a small device could not
// give (as malloc fails for 4 GiB on a 32-bit device).
size_t g_largest_request = 0;
constexpr size_t kDeviceMemory = 64u << 20;
void* small_device_alloc(void*, size_t size) {
  g_largest_request = std::max(g_largest_request, size);
  return size == 0 || size > kDeviceMemory ? nullptr : std::malloc(size);
}
void small_device_free(void*, void* p) { std::free(p); }

// The largest allocation while decoding payload, and the result.
int32_t decode_on_a_small_device(const Bytes& payload, Recorder* rec, size_t* largest) {
  const ISzAlloc saved = lzma_heap_alloc;
  lzma_heap_alloc = ISzAlloc{small_device_alloc, small_device_free};
  g_largest_request = 0;
  const int32_t result = run_region(payload, 0, rec).result;
  lzma_heap_alloc = saved;
  *largest = g_largest_request;
  return result;
}

Bytes with_dictionary(Bytes payload, uint32_t size) {
  for (int i = 0; i < 4; ++i) payload[1 + i] = uint8_t(size >> (8 * i));
  return payload;
}

// With a known size the decoder never refers back beyond the bytes it has
// produced: it allocates no more dictionary than that size, whatever the
// header names, and decodes the same bytes. With an open size the header's
// value stands.
TEST(LzmaDecode, DictionaryIsTheSmallerOfTheHeadersAndTheKnownSize) {
  const Bytes plain = compressible_bytes(96 * 1024);
  struct Case {
    const char* name;
    uint32_t header_dictionary;
    bool open;
    int32_t result;
    size_t largest;
  } const kCases[] = {
      {"4 GiB named, 96 KiB known", 0xFFFFFFFFu, false, int32_t(plain.size()), plain.size()},
      {"8 MiB named, 96 KiB known", 8u << 20, false, int32_t(plain.size()), plain.size()},
      {"64 KiB named, 96 KiB known", 64u << 10, false, int32_t(plain.size()), 64u << 10},
      {"1 MiB named, open size", 1u << 20, true, int32_t(plain.size()), 1u << 20},
      {"4 GiB named, open size", 0xFFFFFFFFu, true, -14, 0xFFFFFFFFu},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LzmaEncodeOptions o;
    o.dict_size = 64u << 10;
    o.open_size = c.open;
    Recorder rec;
    size_t largest = 0;
    EXPECT_EQ(decode_on_a_small_device(with_dictionary(lzma_payload(plain, o), c.header_dictionary), &rec, &largest),
              c.result);
    EXPECT_EQ(largest, c.largest);
    if (c.result > 0) {
      EXPECT_EQ(rec.data, plain);
    }
  }
  // An empty stream still gets the decoder's smallest dictionary (4 KiB) to
  // point at; the probability tables (lc 3, lp 0) are then the largest request.
  Recorder rec;
  size_t largest = 0;
  EXPECT_EQ(decode_on_a_small_device(with_dictionary(lzma_payload(Bytes{}), 0xFFFFFFFFu), &rec, &largest), 0);
  EXPECT_EQ(largest, 2u * (1846 + (0x300 << 3)));
}

// An open-size stream installed where only so much output fits needs no
// more dictionary than that, whatever its header names (extraction has no
// bound: the header's value stands, as above). A stream that decodes to
// more stops at the bound, before the smaller dictionary could wrap.
TEST(LzmaDecode, OpenSizeDictionaryIsBoundedByTheOutputThatCanBeUsed) {
  const Bytes plain = compressible_bytes(96 * 1024);
  LzmaEncodeOptions o;
  o.dict_size = 64u << 10;
  o.open_size = true;
  const Bytes payload = with_dictionary(lzma_payload(plain, o), 1u << 30);
  const size_t probs = 2u * (1846 + (0x300 << 3));
  struct Case {
    uint64_t limit;
    size_t largest;
    bool decodes;
  } const kCases[] = {
      {4u << 20, (4u << 20) + 1, true},
      {plain.size(), plain.size() + 1, true},  // the end mark right at the bound
      {plain.size() - 1, plain.size(), false},
      {100, std::max<size_t>(4096, probs), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.limit);
    const ISzAlloc saved = lzma_heap_alloc;
    lzma_heap_alloc = ISzAlloc{small_device_alloc, small_device_free};
    g_largest_request = 0;
    UniqueFd in = temp_fd(payload);
    Recorder rec;
    int32_t result = 0;
    const std::string printed =
        capture_stdout([&] {
          result = codec_lzma_decode_region(PlainImage(in.get()), 0, uint32_t(payload.size()), record_sink, &rec, c.limit);
        });
    lzma_heap_alloc = saved;
    EXPECT_EQ(g_largest_request, c.largest);
    if (c.decodes) {
      EXPECT_EQ(result, int32_t(plain.size()));
      EXPECT_EQ(printed, "");
      EXPECT_EQ(rec.data, plain);
    } else {
      EXPECT_EQ(result, -14);
      const std::string line =
          "LZMA stream decodes to more than the " + std::to_string(c.limit) + " bytes that can be written\n";
      EXPECT_EQ(printed.rfind(line, 0), 0u) << printed;
      EXPECT_LE(rec.data.size(), c.limit + 1);
      EXPECT_TRUE(std::equal(rec.data.begin(), rec.data.end(), plain.begin()));
    }
  }
}

TEST(LzmaDecode, DeliversInOrderedPiecesOfAtMostOneChunk) {
  const Bytes plain = compressible_bytes(3 * 65536 + 12345);
  Recorder rec;
  RegionRun r = run_region(lzma_payload(plain), 0, &rec);
  EXPECT_EQ(r.result, int32_t(plain.size()));
  int non_empty = 0;
  for (uint32_t p : rec.pieces) {
    EXPECT_LE(p, CODEC_CHUNK_SIZE);
    non_empty += p > 0;
  }
  EXPECT_GE(non_empty, 4);
  EXPECT_EQ(rec.data, plain);
}

TEST(LzmaDecode, EmptyStreamDeliversNothingAndSucceeds) {
  const Bytes payload = lzma_payload({});
  Recorder rec;
  RegionRun r = run_region(payload, 0, &rec);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.printed, "");
  EXPECT_TRUE(rec.data.empty());
  for (uint32_t p : rec.pieces) EXPECT_EQ(p, 0u);
}

// Failures of the payload itself: bytes decoded before stay delivered.
TEST(LzmaDecode, BrokenPayloadsFailAndKeepWhatWasDelivered) {
  const Bytes plain = compressible_bytes(200000);
  const Bytes good = lzma_payload(plain);
  LzmaEncodeOptions open;
  open.open_size = true;
  const Bytes good_open = lzma_payload(plain, open);

  Bytes bad_props = good;
  bad_props[0] = 225;
  Bytes corrupt = good;
  corrupt[LZMA_HEADER_SIZE] = 0x80;  // the range coder's first byte must be 0

  struct Case {
    const char* name;
    Bytes payload;
    std::string printed;  // with @ standing for the descriptor
    bool delivers_prefix;
  };
  const Case cases[] = {
      {"properties byte 225", bad_props, "", false},
      {"header cut short", Bytes(good.begin(), good.begin() + 12), "", false},
      {"corrupt stream", corrupt, "failed to Decode file,Bad message,@,1\n", false},
      {"stream cut short", Bytes(good.begin(), good.begin() + good.size() / 2),
       "decode EOF,but finished without mark!\nfailed to Decode file,Bad message,@,1\n", true},
      {"open size without its end mark", Bytes(good_open.begin(), good_open.end() - 8),
       "decode EOF,but finished without mark!\nfailed to Decode file,Bad message,@,1\n", true},
  };
  for (const Case& c : cases) {
    Recorder rec;
    RegionRun r = run_region(c.payload, 0, &rec);
    std::string want = c.printed;
    if (size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, r.fd);
    EXPECT_EQ(r.result, -14) << c.name;
    EXPECT_EQ(r.printed, want) << c.name;
    if (c.delivers_prefix) {
      EXPECT_GT(rec.data.size(), 65536u) << c.name;
      EXPECT_LT(rec.data.size(), plain.size()) << c.name;
      EXPECT_EQ(rec.data, Bytes(plain.begin(), plain.begin() + rec.data.size())) << c.name;
    } else {
      EXPECT_TRUE(rec.data.empty()) << c.name;
    }
  }
}

TEST(LzmaDecode, SinkRefusalEndsTheDecoding) {
  const Bytes plain = compressible_bytes(5 * 65536);
  Recorder rec;
  rec.refuse_piece = 1;
  RegionRun r = run_region(lzma_payload(plain), 0, &rec);
  EXPECT_EQ(r.result, -14);
  EXPECT_EQ(r.printed,
            "sink refused\n"
            "FileOutStream_Write() failed\n"
            "decode write,but failed,skip\n"
            "failed to Decode file,No space left on device," + r.fd + ",9\n");
  // Nothing is offered after the refused piece.
  EXPECT_EQ(rec.non_empty, 2);
  EXPECT_EQ(rec.data, Bytes(plain.begin(), plain.begin() + rec.data.size()));
}

TEST(LzmaDecode, DescriptorAndPositioning) {
  const Bytes payload = lzma_payload(compressible_bytes(1000));
  {
    Recorder rec;
    errno = EBADF;
    int32_t result = 0;
    std::string printed = capture_stdout([&] { result = codec_lzma_decode_region(PlainImage(-1), 0, 0, record_sink, &rec); });
    EXPECT_EQ(result, -14);
    EXPECT_EQ(printed, "invalid input fd,Bad file descriptor," + fd_shown(-1) + "\n");
  }
  {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    UniqueFd rd(fds[0]), wr(fds[1]);
    Recorder rec;
    int32_t result = 0;
    std::string printed = capture_stdout([&] { result = codec_lzma_decode_region(PlainImage(rd.get()), 5, 0, record_sink, &rec); });
    EXPECT_EQ(result, -14);
    EXPECT_EQ(printed, "failed to seek at 5,Illegal seek\n");
  }
  {
    // Descriptor 0 is as good as any other.
    UniqueFd in = temp_fd(payload);
    UniqueFd saved(dup(0));
    ASSERT_EQ(dup2(in.get(), 0), 0);
    Recorder rec;
    const int32_t result = codec_lzma_decode_region(PlainImage(0), 0, uint32_t(payload.size()), record_sink, &rec);
    dup2(saved.get(), 0);
    EXPECT_EQ(result, 1000);
    EXPECT_EQ(rec.data, compressible_bytes(1000));
  }
}

struct FileRun {
  int32_t result;
  std::string printed;
  std::string fd;
};

FileRun run_cypher1(const Bytes& image, int32_t offset, int out, int32_t out_offset) {
  UniqueFd in = temp_fd(image);
  FileRun r{};
  r.fd = fd_shown(in.get());
  errno = 0;
  const CodecPayload payload{ROM_BLK_CT_CYPHER1, offset, UINT32_MAX};
  r.printed = capture_stdout([&] { r.result = codec_decode_to_file(payload, PlainImage(in.get()), out, out_offset); });
  return r;
}

TEST(LzmaCypher1, WritesTheDecodedPayloadAtTheOutputOffset) {
  const Bytes plain = compressible_bytes(70000);
  Bytes image = pattern_bytes(200);
  const Bytes payload = lzma_payload(plain);
  image.insert(image.end(), payload.begin(), payload.end());
  UniqueFd out = temp_fd(Bytes(16, 0xEE));
  FileRun r = run_cypher1(image, 200, out.get(), 4);
  EXPECT_EQ(r.result, int32_t(plain.size()));
  EXPECT_EQ(r.printed, "");
  Bytes want(4 + plain.size(), 0xEE);
  std::copy(plain.begin(), plain.end(), want.begin() + 4);
  EXPECT_EQ(fd_bytes(out.get()), want);
}

TEST(LzmaCypher1, FailuresAddTheirLine) {
  const Bytes plain = compressible_bytes(1000);
  Bytes bad_props = lzma_payload(plain);
  bad_props[0] = 225;
  LzmaEncodeOptions open;
  open.open_size = true;
  struct Case {
    const char* name;
    Bytes payload;
    std::string printed;
  };
  const Case cases[] = {
      {"properties byte 225", bad_props, "failed to decode by cypher1!\n"},
      {"header cut short", Bytes(bad_props.begin(), bad_props.begin() + 7), "failed to decode by cypher1!\n"},
  };
  for (const Case& c : cases) {
    UniqueFd out = temp_fd();
    FileRun r = run_cypher1(c.payload, 0, out.get(), 0);
    EXPECT_EQ(r.result, -14) << c.name;
    EXPECT_EQ(r.printed, c.printed) << c.name;
    EXPECT_TRUE(fd_bytes(out.get()).empty()) << c.name;
  }
}

// An empty stream decoded to its end is an empty file, not a failure.
TEST(LzmaCypher1, EmptyStreamIsAnEmptyFile) {
  LzmaEncodeOptions open;
  open.open_size = true;
  for (const Bytes& payload : {lzma_payload({}), lzma_payload({}, open)}) {
    UniqueFd out = temp_fd();
    FileRun r = run_cypher1(payload, 0, out.get(), 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.printed, "");
    EXPECT_TRUE(fd_bytes(out.get()).empty());
  }
}

TEST(LzmaCypher1, OpenSizeIsASuccess) {
  const Bytes plain = compressible_bytes(120000);
  LzmaEncodeOptions open;
  open.open_size = true;
  UniqueFd out = temp_fd();
  FileRun r = run_cypher1(lzma_payload(plain, open), 0, out.get(), 0);
  EXPECT_EQ(r.result, int32_t(plain.size()));
  EXPECT_EQ(r.printed, "");
  EXPECT_EQ(fd_bytes(out.get()), plain);
}

TEST(LzmaCypher1, FullDiskFailsTheBlock) {
  UniqueFd full(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.valid());
  FileRun r = run_cypher1(lzma_payload(compressible_bytes(100000)), 0, full.get(), 0);
  EXPECT_EQ(r.result, -14);
  EXPECT_EQ(r.printed,
            "failed to write cypher1_decode file,No space left on device\n"
            "FileOutStream_Write() failed\n"
            "decode write,but failed,skip\n"
            "failed to Decode file,No space left on device," + r.fd + ",9\n"
            "failed to decode by cypher1!\n");
}

// The count of bytes written is 32 signed bits, like the decoder's result:
// a payload that decodes to more (a few KiB of stream can ask for
// gigabytes) is refused before the count would wrap.
TEST(LzmaCypher1, WriteSinkRefusesToCountPastTheLargestResult) {
  UniqueFd null(open("/dev/null", O_WRONLY));
  ASSERT_TRUE(null.valid());
  CodecFileSink file{null.get(), INT32_MAX - 10, "failed to write cypher1_decode file,%m\n"};
  const uint8_t bytes[10] = {};
  int32_t last = 0;
  const std::string printed = capture_stdout([&] {
    EXPECT_EQ(codec_file_sink(&file, bytes, 10), 10);  // up to INT32_MAX exactly
    last = codec_file_sink(&file, bytes, 1);
  });
  EXPECT_EQ(last, -14);
  EXPECT_EQ(file.written, INT32_MAX);
  EXPECT_EQ(printed, "failed to write cypher1_decode file,File too large\n");
}

}  // namespace
