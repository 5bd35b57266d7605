// SPDX-License-Identifier: Apache-2.0
#include "common/whole_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alarms{0};
void count_alarm(int) { g_alarms.fetch_add(1); }

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
  return bytes;
}

// A pipe whose reader takes small pieces, and a timer whose signal (without
// SA_RESTART) cuts the writer's calls short or makes them fail with EINTR:
// every byte still arrives, once, in order.
TEST(WholeIo, WriteAllGoesOnAfterShortAndInterruptedWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::vector<uint8_t> sent = pattern(4u << 20);
  std::vector<uint8_t> received;
  std::thread reader([&] {
    // The thread takes no alarm: the writer's calls are the ones cut.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    uint8_t piece[1000];
    ssize_t n;
    while ((n = ::read(ends[0], piece, sizeof piece)) > 0) received.insert(received.end(), piece, piece + n);
  });
  struct sigaction action {}, saved {};
  action.sa_handler = count_alarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved), 0);
  const itimerval every{{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);
  const bool ok = bk_write_all(ends[1], sent.data(), sent.size());
  const int error = errno;
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &saved, nullptr);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_TRUE(ok) << std::strerror(error);
  EXPECT_GT(g_alarms.load(), 0) << "no call was interrupted: the test proved nothing";
  EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes, or out of order";
}

// What a caller's line shows with %m when the span cannot be completed.
TEST(WholeIo, AFullMediumAndAnEarlyEndSayWhy) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const uint8_t byte = 0;
  errno = 0;
  EXPECT_FALSE(bk_write_all(full, &byte, 1));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);

  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int fd = fileno(file);
  const std::vector<uint8_t> bytes = pattern(10);
  ASSERT_TRUE(bk_write_all(fd, bytes.data(), bytes.size()));
  uint8_t back[20] = {};
  errno = 0;
  EXPECT_FALSE(bk_pread_all(fd, back, 20, 0));
  EXPECT_EQ(errno, EIO);
  ASSERT_TRUE(bk_pread_all(fd, back, 5, 5));
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(bytes.begin() + 5, bytes.end()));
  // At a position: the descriptor's own offset stays where it was.
  ASSERT_TRUE(bk_pwrite_all(fd, bytes.data(), 3, 100));
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 10);
  EXPECT_EQ(::lseek(fd, 0, SEEK_END), 103);
  // Up to an end that is no failure: the count says where it came.
  EXPECT_EQ(bk_pread_full(fd, back, sizeof back, 95), 8);
  std::fclose(file);
}

// A reader of a pipe whose writer hands over pieces: every piece is taken
// until the span is full, and the count falls short only where the writer
// ended. The writer waits until the pipe is empty before the next piece, so
// no single read can return more than one piece, however the threads are
// scheduled.
TEST(WholeIo, ReadFullTakesPiecesUntilTheSpanIsFullOrTheInputEnds) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::vector<uint8_t> sent = pattern(3000);
  std::thread writer([&] {
    for (size_t at = 0; at < sent.size(); at += 700) {
      const size_t n = std::min<size_t>(700, sent.size() - at);
      ASSERT_EQ(::write(ends[1], sent.data() + at, n), static_cast<ssize_t>(n));
      // Only a reader that stopped taking bytes makes this wait run out.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      int queued = 0;
      while (::ioctl(ends[1], FIONREAD, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < give_up) {
        usleep(1000);
      }
    }
    ::close(ends[1]);
  });
  std::vector<uint8_t> first(2000), rest(2000);
  EXPECT_EQ(bk_read_full(ends[0], first.data(), first.size()), 2000);
  EXPECT_EQ(bk_read_full(ends[0], rest.data(), rest.size()), 1000);
  EXPECT_EQ(bk_read_full(ends[0], rest.data() + 1000, 1000), 0);
  writer.join();
  ::close(ends[0]);
  first.insert(first.end(), rest.begin(), rest.begin() + 1000);
  EXPECT_TRUE(first == sent);
}

}  // namespace
