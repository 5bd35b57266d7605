// SPDX-License-Identifier: Apache-2.0
// The thread that reads a signed image's chunks ahead of the installation:
// it keeps TRUST_AHEAD_CHUNKS chunks beyond the one taken and no more, and
// a stop ends it at once, whatever it is waiting for, without reading on.
// A stream is a pipe that stays open, as standard input does when a run
// ends early: a reader that went on would wait there for ever.
#include "trust/chunk_ahead.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/capture.h"

namespace {

constexpr uint32_t kChunks = 10;  // of the image
constexpr uint32_t kFed = 6;      // of them in the pipe, which stays open

// What the pipe still holds, or -1.
int left_in(int fd) {
  int n = -1;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The child's exit statuses.
enum : int {
  kStopped = 0,
  kNoPipeRoom = 2,  // the pipe cannot hold the chunks fed
  kNoStart = 3,
  kBadTake = 4,
  kNeverAhead = 5,  // the reader did not fill its chunks ahead within the deadline
  kReadOn = 6,      // the reader read on after the stop
  kTooFar = 7,      // the reader read past its chunks ahead before the stop
};

// In a child of its own, so that a stop that never returns cannot hang the
// suite: the parent ends it at the deadline.
int run_stop_in_child() {
  const std::vector<uint8_t> image = pattern_bytes(size_t(kChunks) * TRUST_CHUNK_SIZE, 3);
  ChunkDigests digests;
  digests.image_size = image.size();
  digests.digests.resize(kChunks * TRUST_CHUNK_DIGEST_BYTES);
  for (uint32_t i = 0; i < kChunks; ++i) {
    trust_chunk_digest(image.data() + size_t(i) * TRUST_CHUNK_SIZE, TRUST_CHUNK_SIZE,
                       digests.digests.data() + size_t(i) * TRUST_CHUNK_DIGEST_BYTES);
  }
  int p[2];
  if (::pipe(p) != 0) return kNoPipeRoom;
  const size_t fed = size_t(kFed) * TRUST_CHUNK_SIZE;
  if (::fcntl(p[1], F_SETPIPE_SZ, int(fed)) < int(fed)) return kNoPipeRoom;
  if (::write(p[1], image.data(), fed) != ssize_t(fed)) return kNoPipeRoom;

  ChunkAhead* ahead = trust_ahead_start(p[0], true, &digests, 0);
  if (ahead == nullptr) return kNoStart;
  std::vector<uint8_t> chunk(TRUST_CHUNK_SIZE);
  if (trust_ahead_take(ahead, 0, chunk.data()) != ssize_t(TRUST_CHUNK_SIZE) ||
      std::memcmp(chunk.data(), image.data(), TRUST_CHUNK_SIZE) != 0) {
    return kBadTake;
  }
  // Chunk 0 taken: the reader fills chunks 1 and 2 and waits there.
  const int ahead_filled = int(fed - (1 + TRUST_AHEAD_CHUNKS) * size_t(TRUST_CHUNK_SIZE));
  for (const double deadline = now() + 30; left_in(p[0]) != ahead_filled;) {
    if (left_in(p[0]) < ahead_filled) return kTooFar;
    if (now() > deadline) return kNeverAhead;
    ::usleep(1000);
  }
  trust_ahead_stop(ahead);
  return left_in(p[0]) == ahead_filled ? kStopped : kReadOn;
}

TEST(ChunkAhead, AStopEndsTheReaderWithoutReadingOnFromAnOpenStream) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(run_stop_in_child());
  int status = 0;
  pid_t done = 0;
  for (const double deadline = now() + 60; (done = ::waitpid(child, &status, WNOHANG)) == 0 && now() < deadline;) {
    ::usleep(10000);
  }
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "trust_ahead_stop did not return within 60 s: the reader ignored the stop";
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoPipeRoom) GTEST_SKIP() << "a pipe cannot be made to hold " << kFed << " chunks here";
  EXPECT_EQ(WEXITSTATUS(status), kStopped)
      << "3 no thread, 4 chunk 0 wrong, 5 never read ahead, 6 read on after the stop, 7 read too far ahead";
}

}  // namespace
