// SPDX-License-Identifier: Apache-2.0
#include "common/whole_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace {

// step(done, left) moves up to left bytes, done bytes into the span, and
// answers as read(2) and write(2) do. A call that moves nothing ends the
// span: with at_end 0 as a short one (the count is returned), otherwise as
// a failure with errno at_end. The count moved, or -1 with errno set.
template <typename Step>
ssize_t move_span(size_t length, int at_end, Step step) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = step(done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      if (at_end == 0) break;
      errno = at_end;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The step of a read at position.
auto preading(int fd, void* data, uint64_t position) {
  auto* bytes = static_cast<uint8_t*>(data);
  return [=](size_t done, size_t left) { return ::pread(fd, bytes + done, left, static_cast<off_t>(position + done)); };
}

}  // namespace

bool bk_write_all(int fd, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return move_span(length, ENOSPC, [&](size_t done, size_t left) { return ::write(fd, bytes + done, left); }) >= 0;
}

bool bk_pwrite_all(int fd, const void* data, size_t length, uint64_t position) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  return move_span(length, ENOSPC, [&](size_t done, size_t left) {
           return ::pwrite(fd, bytes + done, left, static_cast<off_t>(position + done));
         }) >= 0;
}

bool bk_pread_all(int fd, void* data, size_t length, uint64_t position) {
  return move_span(length, EIO, preading(fd, data, position)) >= 0;
}

ssize_t bk_read_full(int fd, void* data, size_t length) {
  auto* bytes = static_cast<uint8_t*>(data);
  return move_span(length, 0, [&](size_t done, size_t left) { return ::read(fd, bytes + done, left); });
}

ssize_t bk_pread_full(int fd, void* data, size_t length, uint64_t position) {
  return move_span(length, 0, preading(fd, data, position));
}
