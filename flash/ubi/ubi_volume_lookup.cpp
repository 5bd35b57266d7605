// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_volume_lookup.h"

#include <cerrno>

#include "common/report.h"
#include "flash/ubi/ubi_attached.h"
#include "flash/ubi/ubi_texts.h"

UbiVolumeTarget ubi_find_volume(int32_t mtd_id, const char* name) {
  UbiVolumeTarget target;
  target.device = ubi_attached_device(mtd_id);
  if (target.device < 0) return target;
  if (ubi_platform_find_volume(target.device, name, &target.facts) == 0) {
    target.found = UBI_VOLUME_FOUND;
  } else {
    target.error = errno != 0 ? errno : ENOENT;
    target.found = target.error == ENOENT ? UBI_VOLUME_MISSING : UBI_VOLUME_UNREADABLE;
  }
  return target;
}

bool ubi_report_volume_refusal(int32_t index, const UbiVolumeTarget& target, const char* partition, const char* name,
                               uint64_t size) {
  const int i = static_cast<int>(index);
  switch (target.found) {
    case UBI_VOLUME_NO_DEVICE: bk_report(UBI_MSG_REFUSED_NO_DEVICE, i, partition, name); return true;
    case UBI_VOLUME_MISSING: bk_report(UBI_MSG_REFUSED_NO_VOLUME, i, target.device, name); return true;
    case UBI_VOLUME_UNREADABLE:
      errno = target.error;
      bk_report(UBI_MSG_REFUSED_VOLUMES_UNREADABLE, i, target.device);
      return true;
    case UBI_VOLUME_FOUND: break;
  }
  if (size == UINT64_MAX) {
    bk_report(UBI_MSG_REFUSED_SIZE_OPEN, i);
    return true;
  }
  if (size > target.facts.bytes) {
    bk_report(UBI_MSG_REFUSED_VOLUME_SMALL, i, static_cast<unsigned long long>(size), name, target.facts.node,
              static_cast<unsigned long long>(target.facts.bytes));
    return true;
  }
  return false;
}
