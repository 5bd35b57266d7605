// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/write_exact.h"

#include <cerrno>

#include "flash/mtd/mtd_platform.h"

bool flash_write_exact(int fd, const void* data, size_t length) {
  const ssize_t written = mtd_platform_write(fd, data, length);
  if (written < 0) return false;
  if (static_cast<size_t>(written) != length) {
    errno = ENOSPC;
    return false;
  }
  return true;
}
