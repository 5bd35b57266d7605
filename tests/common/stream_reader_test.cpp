// SPDX-License-Identifier: Apache-2.0
#include "common/stream_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  return bytes;
}

// A pipe fed with bytes by a thread of its own, read through a stream
// reader as the walk and the decoders read an image from standard input.
class StreamReaderTest : public ::testing::Test {
 protected:
  void feed(const std::vector<uint8_t>& bytes) {
    sent_ = bytes;
    // A test that fails before the end must not end the test program by
    // SIGPIPE: the writer's write then fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(ends_), 0);
    writer_ = std::thread([this] {
      size_t done = 0;
      while (done < sent_.size()) {
        const ssize_t n = ::write(ends_[1], sent_.data() + done, std::min<size_t>(5000, sent_.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(ends_[1]);
    });
    ss_ = std::make_unique<StreamReader>(ends_[0]);
    ASSERT_TRUE(ss_->ready());
  }
  ~StreamReaderTest() override {
    ::close(ends_[0]);
    if (writer_.joinable()) writer_.join();
  }
  // The bytes read at at, as a caller of the reader gets them.
  ssize_t read(uint64_t at, std::vector<uint8_t>* out, size_t n) {
    out->assign(n, 0);
    const ssize_t got = ss_->read_at(at, out->data(), n);
    out->resize(got > 0 ? size_t(got) : 0);
    return got;
  }
  std::vector<uint8_t> sent(uint64_t at, size_t n) const {
    return std::vector<uint8_t>(sent_.begin() + at, sent_.begin() + at + n);
  }

  std::unique_ptr<StreamReader> ss_;
  int ends_[2] = {-1, -1};
  std::vector<uint8_t> sent_;
  std::thread writer_;
};

// A header may straddle two chunks and the walk looks at one before it
// reads it: what the reader still holds reads again, a piece ends at a
// chunk's end, and only what has gone by is refused.
TEST_F(StreamReaderTest, HoldsTheLastTwoChunksAndRefusesWhatHasGoneBy) {
  feed(pattern(3 * STREAM_CHUNK_SIZE + 100));
  std::vector<uint8_t> got;
  EXPECT_EQ(read(STREAM_CHUNK_SIZE - 10, &got, 20), 10);  // chunk 0 ends there
  EXPECT_EQ(got, sent(STREAM_CHUNK_SIZE - 10, 10));
  EXPECT_EQ(read(STREAM_CHUNK_SIZE, &got, 20), 20);
  EXPECT_EQ(got, sent(STREAM_CHUNK_SIZE, 20));
  EXPECT_EQ(read(5, &got, 20), 20);  // chunk 0 is still held
  EXPECT_EQ(got, sent(5, 20));
  EXPECT_EQ(read(2 * STREAM_CHUNK_SIZE + 1, &got, 10), 10);  // chunk 2 in, chunk 0 out
  EXPECT_EQ(got, sent(2 * STREAM_CHUNK_SIZE + 1, 10));
  errno = 0;
  EXPECT_EQ(read(5, &got, 20), -1);
  EXPECT_EQ(errno, ESPIPE);
  EXPECT_EQ(read(3 * STREAM_CHUNK_SIZE + 90, &got, 50), 10);  // the last, short chunk
  EXPECT_EQ(got, sent(3 * STREAM_CHUNK_SIZE + 90, 10));
  EXPECT_EQ(read(3 * STREAM_CHUNK_SIZE + 100, &got, 10), 0);
}

// A stream that ends on a chunk boundary: finding its end reads nothing,
// and both chunks held before still read.
TEST_F(StreamReaderTest, AnEndOnAChunkBoundaryKeepsTheChunksHeld) {
  feed(pattern(2 * STREAM_CHUNK_SIZE));
  std::vector<uint8_t> got;
  EXPECT_EQ(read(STREAM_CHUNK_SIZE + 7, &got, 3), 3);
  EXPECT_EQ(read(2 * STREAM_CHUNK_SIZE, &got, 10), 0);
  EXPECT_EQ(read(100, &got, 16), 16);
  EXPECT_EQ(got, sent(100, 16));
  EXPECT_EQ(read(2 * STREAM_CHUNK_SIZE - 4, &got, 16), 4);
  EXPECT_EQ(got, sent(2 * STREAM_CHUNK_SIZE - 4, 4));
}

}  // namespace
