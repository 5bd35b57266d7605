// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <cerrno>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/report.h"
#include "flash/mtd/write_exact.h"

int32_t mtd_write_plain(const FlashWriteTo& to, const uint8_t* data, int32_t length, uint32_t* device_offset) {
  const int device = to.device;
  // Page data go to the simulation file when there is one, else to the chip.
  const int sink = to.simulation < 0 ? device : to.simulation;

  mtd_info_user info{};
  if (mtd_platform_get_info(device, &info) < 0) {
    bk_report(FLASH_MSG_GETINFO_FAILED);
    return BK_EIO;
  }
  // The chunk is cut into writesize units: a zero size would divide by zero.
  if (info.writesize == 0) {
    flash_refuse(EINVAL, MTD_MSG_BAD_GEOMETRY, info.erasesize, info.writesize);
    return BK_EINVAL;
  }
  if (length < 0 || uint32_t(length) % info.writesize != 0) {
    flash_refuse(EINVAL, FLASH_MSG_NOT_WRITESIZE_ALIGNED, length, static_cast<int>(info.writesize));
    return BK_EINVAL;
  }
  if (uint32_t(length) > uint32_t(info.size - *device_offset)) {
    flash_refuse(ENOSPC, FLASH_MSG_OUT_OF_RANGE, uint32_t(length), info.writesize, info.size);
    return BK_EINVAL;
  }

  // The whole chunk goes out as one run of writesize units: one positioning
  // and one write. On a chip with writesize 1 (NOR, RAM) a write per unit
  // would cost a system call, and on real SPI NOR a program command, per
  // byte; the driver splits a long write into its own program operations.
  uint32_t offset = *device_offset;
  uint32_t remaining = static_cast<uint32_t>(length);
  if (remaining > 0 && offset < info.size) {
    if (mtd_platform_lseek(device, offset, SEEK_SET) < 0) {
      bk_report(FLASH_MSG_LSEEK_FAILED);
      return BK_EIO;
    }
    if (!flash_write_exact(sink, data, remaining)) {
      bk_report(FLASH_MSG_WRITE_FAILED);
      return BK_EIO;
    }
    offset += remaining;
    remaining = 0;
  }

  *device_offset = offset;
  if (remaining > 0) {
    flash_refuse(ENOSPC, FLASH_MSG_PLAIN_NO_FIT, static_cast<int>(remaining), static_cast<int>(info.writesize));
    return BK_FAILED;
  }
  return 0;
}
