// SPDX-License-Identifier: Apache-2.0
#include "codec/lzma_encode.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codec/file_sink.h"
#include "codec/lzma_decode.h"
#include "tests/codec/codec_fixtures.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

TEST(LzmaEncode, WritesTheHeaderItPromises) {
  const Bytes plain = compressible_bytes(300000);
  UniqueFd in = temp_fd(plain);
  UniqueFd out = temp_fd();
  LzmaEncodeOptions o;
  o.dict_size = 1u << 16;  // below the input size, so kept as asked
  o.lc = 1;
  o.lp = 2;
  o.pb = 3;
  const int64_t written = lzma_encode_fd(in.get(), plain.size(), out.get(), o);
  const Bytes payload = fd_bytes(out.get());
  EXPECT_EQ(written, int64_t(payload.size()));
  ASSERT_GT(payload.size(), LZMA_HEADER_SIZE);
  EXPECT_EQ(payload[0], (3 * 5 + 2) * 9 + 1);
  EXPECT_EQ(le32(&payload[1]), 1u << 16);
  EXPECT_EQ(le64(&payload[5]), plain.size());

  o.open_size = true;
  const Bytes open_payload = lzma_payload(plain, o);
  ASSERT_GT(open_payload.size(), LZMA_HEADER_SIZE);
  EXPECT_EQ(le64(&open_payload[5]), UINT64_MAX);
}

TEST(LzmaEncode, StreamsFromAPipe) {
  // An input that cannot be positioned or sized in advance, larger than
  // the pipe's buffer, so the encoder must consume it while it is written.
  const Bytes plain = compressible_bytes(1 << 20);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd rd(fds[0]), wr(fds[1]);
  std::thread producer([&] {
    size_t done = 0;
    while (done < plain.size()) {
      const ssize_t n = write(wr.get(), plain.data() + done, plain.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    wr.reset();
  });
  UniqueFd out = temp_fd();
  LzmaEncodeOptions o;
  o.open_size = true;
  const int64_t written = lzma_encode_fd(rd.get(), LZMA_ENCODE_TO_END, out.get(), o);
  producer.join();
  ASSERT_GT(written, 0);

  CodecFileSink file{temp_fd().release(), 0, ""};
  UniqueFd decoded(file.fd);
  EXPECT_EQ(codec_lzma_decode_region(PlainImage(out.get()), 0, UINT32_MAX, codec_file_sink, &file), int32_t(plain.size()));
  EXPECT_EQ(fd_bytes(decoded.get()), plain);
}

TEST(LzmaEncode, ShortInputBadOptionsAndUnwritableOutputFailWithOneLine) {
  const Bytes plain = compressible_bytes(100);
  {
    UniqueFd in = temp_fd(plain);
    UniqueFd out = temp_fd();
    int64_t r = 0;
    std::string printed = capture_stdout([&] { r = lzma_encode_fd(in.get(), 200, out.get(), {}); });
    EXPECT_EQ(r, -14);
    EXPECT_EQ(printed, "lzma input ended early,100<200\n");
  }
  {
    UniqueFd in = temp_fd(plain);
    UniqueFd out = temp_fd();
    LzmaEncodeOptions o;
    o.lc = 9;
    int64_t r = 0;
    std::string printed = capture_stdout([&] { r = lzma_encode_fd(in.get(), plain.size(), out.get(), o); });
    EXPECT_EQ(r, -14);
    EXPECT_EQ(printed, "invalid lzma options,5\n");
    EXPECT_TRUE(fd_bytes(out.get()).empty());
  }
  {
    UniqueFd in = temp_fd(plain);
    UniqueFd full(open("/dev/full", O_WRONLY));
    int64_t r = 0;
    std::string printed = capture_stdout([&] { r = lzma_encode_fd(in.get(), plain.size(), full.get(), {}); });
    EXPECT_EQ(r, -14);
    EXPECT_EQ(printed, "failed to write lzma output,No space left on device\n");
  }
  {
    char path[] = "/tmp/burnkit-codec-XXXXXX";
    UniqueFd file(mkstemp(path));
    UniqueFd write_only(open(path, O_WRONLY));
    unlink(path);
    UniqueFd out = temp_fd();
    int64_t r = 0;
    std::string printed = capture_stdout([&] { r = lzma_encode_fd(write_only.get(), 10, out.get(), {}); });
    EXPECT_EQ(r, -14);
    EXPECT_EQ(printed, "failed to read lzma input,Bad file descriptor\n");
  }
}

}  // namespace
