// SPDX-License-Identifier: Apache-2.0
// The volume a ubi-volume block goes to: the one with the block's name on
// the UBI device attached to the MTD partition of the block's id. Naming the
// partition as well as the volume keeps a volume of the same name on
// another UBI device (a second flash chip, a recovery partition) out of
// reach, and lets -o and the install locks work on it as on any block.
#pragma once

#include <cstdint>

#include "flash/ubi/ubi_platform.h"

enum UbiVolumeLookup {
  UBI_VOLUME_FOUND,
  UBI_VOLUME_NO_DEVICE,   // no UBI device is attached to the partition
  UBI_VOLUME_MISSING,     // the device has no volume of that name
  UBI_VOLUME_UNREADABLE,  // its volumes cannot be read (error)
};

struct UbiVolumeTarget {
  UbiVolumeLookup found = UBI_VOLUME_NO_DEVICE;
  int device = -1;
  int error = 0;
  UbiVolumeFacts facts;
};

UbiVolumeTarget ubi_find_volume(int32_t mtd_id, const char* name);

// The refusal line of a lookup that did not find the volume, or of a
// volume too small for size bytes (size UINT64_MAX: not stated). Returns
// false when there is nothing to refuse.
bool ubi_report_volume_refusal(int32_t index, const UbiVolumeTarget& target, const char* partition, const char* name,
                               uint64_t size);
