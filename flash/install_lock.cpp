// SPDX-License-Identifier: Apache-2.0
#include "flash/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"

namespace {

bool held_elsewhere(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

}  // namespace

int InstallLock::take_folder(const InstallPlan& plan) {
  if (!plan.simulate || folder_ >= 0) return BK_OK;
  folder_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0 || ::flock(folder_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    release();
    errno = error;
    if (held_elsewhere(error)) {
      bk_report("%s", FLASH_MSG_LOCK_FOLDER_HELD);
    } else {
      bk_report(FLASH_MSG_LOCK_FAILED, "the working directory");
    }
    return BK_FAILED;
  }
  return BK_OK;
}

int InstallLock::lock_device(const char* path) {
  const int fd = mtd_platform_open(path, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 || mtd_platform_lock(fd) != 0) {
    const int error = errno;
    if (fd >= 0) mtd_platform_close(fd);
    release();
    errno = error;
    if (held_elsewhere(error)) {
      bk_report(FLASH_MSG_LOCK_HELD, path);
    } else {
      bk_report(FLASH_MSG_LOCK_FAILED, path);
    }
    return BK_FAILED;
  }
  devices_.push_back(fd);
  return BK_OK;
}

int InstallLock::add(const PreflightBlock& block, const InstallPlan& plan) {
  if (plan.simulate) return take_folder(plan);
  for (int32_t id : ids_)
    if (id == block.header.id) return BK_OK;
  if (lock_device(block.partition.device_path) != BK_OK) return BK_FAILED;
  ids_.push_back(block.header.id);
  return BK_OK;
}

int InstallLock::take(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan) {
  release();
  bool writes = false;
  for (const PreflightBlock& block : blocks) writes = writes || block.verdict == PREFLIGHT_INSTALL;
  if (!writes) return BK_OK;
  if (plan.simulate) return take_folder(plan);

  std::vector<const PreflightBlock*> order;
  for (const PreflightBlock& block : blocks) {
    if (block.verdict == PREFLIGHT_INSTALL) order.push_back(&block);
  }
  std::sort(order.begin(), order.end(),
            [](const PreflightBlock* a, const PreflightBlock* b) { return a->header.id < b->header.id; });
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && order[i]->header.id == order[i - 1]->header.id) continue;
    if (lock_device(order[i]->partition.device_path) != BK_OK) return BK_FAILED;
    ids_.push_back(order[i]->header.id);
  }
  return BK_OK;
}

void InstallLock::release() {
  for (int fd : devices_) mtd_platform_close(fd);
  devices_.clear();
  ids_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}
