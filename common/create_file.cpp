// SPDX-License-Identifier: Apache-2.0
#include "common/create_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

int system_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

int bk_create_file(const char* name, const ImageReader* image, BkOpenFunction open_function) {
  if (open_function == nullptr) open_function = system_open;
  // errno is left as it was on success: a later "%m" must not show the
  // ENOENT of a name that simply did not exist yet.
  const int saved_errno = errno;
  struct stat existing;
  if (::lstat(name, &existing) == 0) {
    if (image != nullptr && image->is_file(existing)) return BK_CREATE_IS_IMAGE;
    if (S_ISDIR(existing.st_mode)) {
      errno = EISDIR;
      return -1;
    }
    // Only the name goes: whatever a link pointed to stays as it was.
    if (::unlink(name) != 0 && errno != ENOENT) return -1;
  } else if (errno != ENOENT) {
    return -1;
  }
  // O_EXCL with O_NOFOLLOW: should anything appear under the name between
  // the unlink and here, the open fails instead of following it.
  // Data, never programs: no execute bits.
  const int fd = open_function(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) errno = saved_errno;
  return fd;
}

int bk_open_file_for_update(const char* name, const ImageReader* image, BkOpenFunction open_function) {
  if (open_function == nullptr) open_function = system_open;
  const int saved_errno = errno;
  struct stat existing;
  if (::lstat(name, &existing) != 0 || !S_ISREG(existing.st_mode) || existing.st_nlink != 1) {
    errno = saved_errno;
    return bk_create_file(name, image, open_function);
  }
  if (image != nullptr && image->is_file(existing)) return BK_CREATE_IS_IMAGE;
  // O_NOFOLLOW and O_NONBLOCK: should the name have been swapped since the
  // look, for a link or a FIFO, the open neither follows nor hangs; what
  // it opened must still be the file that was looked at.
  const int fd = open_function(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || !same_file(existing, opened) || !S_ISREG(opened.st_mode) ||
      opened.st_nlink != 1) {
    ::close(fd);
    errno = saved_errno;
    return bk_create_file(name, image, open_function);
  }
  errno = saved_errno;
  return fd;
}
