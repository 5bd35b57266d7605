// SPDX-License-Identifier: Apache-2.0
#include "common/whole_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// step(done, left) moves up to left bytes, done bytes into the span, and
// answers as read(2) and write(2) do; a call that moves nothing sets
// at_end, the error of a span that cannot be completed.
template <typename Step>
bool move_all(size_t length, int at_end, Step step) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = step(done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = at_end;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool bk_write_all(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return move_all(length, ENOSPC, [&](size_t done, size_t left) { return ::write(fd, bytes + done, left); });
}

bool bk_pwrite_all(int fd, const void* data, size_t length, uint64_t position) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return move_all(length, ENOSPC, [&](size_t done, size_t left) {
    return ::pwrite(fd, bytes + done, left, static_cast<off_t>(position + done));
  });
}

bool bk_pread_all(int fd, void* data, size_t length, uint64_t position) {
  auto* bytes = static_cast<uint8_t*>(data);
  return move_all(length, EIO, [&](size_t done, size_t left) {
    return ::pread(fd, bytes + done, left, static_cast<off_t>(position + done));
  });
}
