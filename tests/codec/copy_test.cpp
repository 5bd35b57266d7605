// SPDX-License-Identifier: Apache-2.0
#include "codec/decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "tests/codec/codec_fixtures.h"
#include "tests/support/capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A ChunkTransform is a plain function, so the recording one keeps its log
// in file scope; each test clears it.
std::vector<int32_t> g_transform_calls;
int32_t record_transform(uint8_t* buffer, int32_t length) {
  g_transform_calls.push_back(length);
  for (int32_t i = 0; i < length; ++i) buffer[i] = uint8_t(buffer[i] ^ 0x5A);
  return length;
}

// Keeps only the first half of every chunk.
int32_t halve_transform(uint8_t*, int32_t length) {
  g_transform_calls.push_back(length);
  return length / 2;
}

Bytes xored(Bytes b) {
  for (uint8_t& c : b) c = uint8_t(c ^ 0x5A);
  return b;
}

TEST(CopyRegion, CutsIntoChunksFromTheOffset) {
  const Bytes image = pattern_bytes(100 + 65537 + 20);
  UniqueFd in = temp_fd(image);
  UniqueFd out = temp_fd();
  g_transform_calls.clear();
  int32_t result = 0;
  std::string printed = capture_stdout(
      [&] { result = codec_copy_region(PlainImage(in.get()), 100, 65537, out.get(), record_transform); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result, 65537);
  EXPECT_EQ(g_transform_calls, (std::vector<int32_t>{65536, 1}));
  EXPECT_EQ(fd_bytes(out.get()), xored(Bytes(image.begin() + 100, image.begin() + 100 + 65537)));
}

TEST(CopyRegion, WritesAndCountsWhatTheTransformReturns) {
  const Bytes image = pattern_bytes(2 * 65536 + 10);
  UniqueFd in = temp_fd(image);
  UniqueFd out = temp_fd();
  g_transform_calls.clear();
  const int32_t result = codec_copy_region(PlainImage(in.get()), 0, uint32_t(image.size()), out.get(), halve_transform);
  // Every piece is halved, so the count stays short of the length and the
  // copy reads on until the input ends.
  Bytes want;
  for (size_t at = 0; at < image.size(); at += 65536) {
    const size_t piece = std::min<size_t>(65536, image.size() - at);
    want.insert(want.end(), image.begin() + at, image.begin() + at + piece / 2);
  }
  EXPECT_EQ(g_transform_calls, (std::vector<int32_t>{65536, 65536, 10}));
  EXPECT_EQ(result, int32_t(want.size()));
  EXPECT_EQ(fd_bytes(out.get()), want);
}

TEST(CopyRegion, InputEndingEarlyGivesTheShorterCountSilently) {
  const Bytes image = pattern_bytes(70000);
  UniqueFd in = temp_fd(image);
  UniqueFd out = temp_fd();
  int32_t result = 0;
  std::string printed =
      capture_stdout([&] { result = codec_copy_region(PlainImage(in.get()), 1000, 200000, out.get(), nullptr); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result, 69000);
  EXPECT_EQ(fd_bytes(out.get()), Bytes(image.begin() + 1000, image.end()));
}

TEST(CopyRegion, ZeroLengthReadsAndWritesNothing) {
  UniqueFd in = temp_fd(pattern_bytes(10));
  UniqueFd out = temp_fd();
  g_transform_calls.clear();
  int32_t result = -1;
  std::string printed = capture_stdout(
      [&] { result = codec_copy_region(PlainImage(in.get()), 0, 0, out.get(), record_transform); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(g_transform_calls.empty());
  EXPECT_TRUE(fd_bytes(out.get()).empty());
}

struct FailureCase {
  const char* name;
  int32_t offset;
  bool write_only_input;  // reading it fails
  bool full_output;       // /dev/full refuses every write
  const char* printed;
};

const FailureCase kFailures[] = {
    {"seek", -1, false, false, "failed to seek copy file,Invalid argument\n"},
    {"read", 0, true, false, "failed to read copy file,Bad file descriptor\n"},
    {"write", 0, false, true, "failed to write copy file,No space left on device\n"},
};

TEST(CopyRegion, FailuresPrintOneLineAndGiveMinus14) {
  char path[] = "/tmp/burnkit-codec-XXXXXX";
  UniqueFd file(mkstemp(path));
  ASSERT_TRUE(write(file.get(), "0123456789", 10) == 10);
  for (const FailureCase& c : kFailures) {
    UniqueFd in(open(path, c.write_only_input ? O_WRONLY : O_RDONLY));
    UniqueFd out(c.full_output ? open("/dev/full", O_WRONLY) : temp_fd().release());
    ASSERT_TRUE(in.valid() && out.valid()) << c.name;
    int32_t result = 0;
    std::string printed =
        capture_stdout([&] { result = codec_copy_region(PlainImage(in.get()), c.offset, 10, out.get(), nullptr); });
    EXPECT_EQ(result, -14) << c.name;
    EXPECT_EQ(printed, c.printed) << c.name;
  }
  unlink(path);
}

TEST(CopyRegion, WriteFailureKeepsWhatWasWrittenBefore) {
  // A pipe with room for less than the payload: the first chunk fits, the
  // second does not and the write is refused without blocking.
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  UniqueFd rd(fds[0]), wr(fds[1]);
  ASSERT_EQ(fcntl(wr.get(), F_SETPIPE_SZ, 65536), 65536);
  const Bytes image = pattern_bytes(65536 + 4096);
  UniqueFd in = temp_fd(image);
  int32_t result = 0;
  std::string printed =
      capture_stdout([&] { result = codec_copy_region(PlainImage(in.get()), 0, uint32_t(image.size()), wr.get(), nullptr); });
  EXPECT_EQ(result, -14);
  EXPECT_EQ(printed, "failed to write copy file,Resource temporarily unavailable\n");
  Bytes got(65536);
  ASSERT_EQ(read(rd.get(), got.data(), got.size()), 65536);
  EXPECT_EQ(got, Bytes(image.begin(), image.begin() + 65536));
}

TEST(Copy, PositionsBothDescriptors) {
  const Bytes image = pattern_bytes(300);
  UniqueFd in = temp_fd(image);
  UniqueFd out = temp_fd(Bytes(50, 0xEE));
  lseek(in.get(), 7, SEEK_SET);
  EXPECT_EQ(codec_copy(PlainImage(in.get()), 100, 150, out.get(), 20), 150);
  Bytes want(20 + 150, 0xEE);
  std::copy(image.begin() + 100, image.begin() + 250, want.begin() + 20);
  EXPECT_EQ(fd_bytes(out.get()), want);
}

TEST(Copy, EveryPlacementOfInputAndOutputCopiesTheSameBytes) {
  // Input and output at the same place within a page (the kernel copies)
  // and at different places (pieces read from page boundaries on), with
  // lengths short of a page, across pages and across several pieces.
  const Bytes image = pattern_bytes(5000 + 600000, 4);
  for (int32_t offset : {0, 256, 4095, 4096, 5000}) {
    for (int32_t out_offset : {0, 256}) {
      for (uint32_t length : {1u, 3840u, 4097u, 600000u}) {
        UniqueFd in = temp_fd(image);
        UniqueFd out = temp_fd(Bytes(out_offset, 0xEE));
        ASSERT_EQ(codec_copy(PlainImage(in.get()), offset, length, out.get(), out_offset), int32_t(length))
            << offset << " " << out_offset << " " << length;
        Bytes want(out_offset, 0xEE);
        want.insert(want.end(), image.begin() + offset, image.begin() + offset + length);
        ASSERT_EQ(fd_bytes(out.get()), want) << offset << " " << out_offset << " " << length;
      }
    }
  }
}

}  // namespace
