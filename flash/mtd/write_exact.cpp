// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/write_exact.h"

#include <cerrno>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/report.h"

bool flash_write_exact(int fd, const void* data, size_t length) {
  const ssize_t written = mtd_platform_write(fd, data, length);
  if (written < 0) return false;
  if (static_cast<size_t>(written) != length) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

void flash_report_write_failed(const char* simulation_name) {
  const int error = errno;
  const bool cannot_grow = error == ENOSPC || error == EFBIG || error == EDQUOT;
  if (simulation_name != nullptr && cannot_grow) {
    bk_report(FLASH_MSG_FAKE_CANNOT_GROW, simulation_name);
    bk_hold_reports(true);
  } else {
    bk_report(FLASH_MSG_WRITE_FAILED);
  }
  errno = error;
}
