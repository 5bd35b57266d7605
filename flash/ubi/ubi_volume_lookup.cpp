// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_volume_lookup.h"

#include <cerrno>

#include "common/report.h"
#include "flash/ubi/ubi_attached.h"
#include "flash/ubi/ubi_texts.h"

// Finds the volume a block is to go into, and puts into words why it cannot go there. The lookup
// steps from MTD partition to UBI device to named volume, stops at the first step that fails and
// records the outcome in the target. The reporter reads that record, then weighs the size against
// the volume's capacity; it returns true once it has reported a refusal and false when it found
// none.
UbiVolumeTarget ubi_find_volume(int32_t mtd_id, const char* name) {
  UbiVolumeTarget target;
  target.device = ubi_attached_device(mtd_id);
  if (target.device < 0) return target;
  if (ubi_platform_find_volume(target.device, name, &target.facts) == 0) {
    target.found = UBI_VOLUME_FOUND;
  } else {
    // Saved at once, since later calls may change errno; a failure that left it at zero counts as
    // a missing volume.
    target.error = errno != 0 ? errno : ENOENT;
    target.found = target.error == ENOENT ? UBI_VOLUME_MISSING : UBI_VOLUME_UNREADABLE;
  }
  return target;
}

namespace {

// A volume name as a line may show it: it comes from the image (a block's
// name) or the slot table, and a control byte in it must not reach the
// operator's terminal. Bytes outside printable ASCII become \xHH.
struct ShownName {
  // Room for 128 bytes at four characters each, plus the terminator.
  char text[4 * 128 + 1];
};

ShownName shown_name(const char* name) {
  static const char kHex[] = "0123456789abcdef";
  ShownName t{};
  char* out = t.text;
  // Goes on only while a full escape and the terminator still fit, so a long name is cut between
  // characters; the zeroed array supplies the terminator.
  for (const char* p = name; *p != '\0' && out + 4 < t.text + sizeof t.text; ++p) {
    // Unsigned, so that a byte from 0x80 up cannot give a negative index into kHex.
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7f) {
      *out++ = *p;
      continue;
    }
    *out++ = '\\';
    *out++ = 'x';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 0xf];
  }
  return t;
}

}  // namespace

bool ubi_report_volume_refusal(int32_t index, const UbiVolumeTarget& target, const char* partition, const char* name,
                               uint64_t size) {
  const int i = static_cast<int>(index);
  const ShownName shown = shown_name(name);
  switch (target.found) {
    case UBI_VOLUME_NO_DEVICE: bk_report(UBI_MSG_REFUSED_NO_DEVICE, i, partition, shown.text); return true;
    case UBI_VOLUME_MISSING: bk_report(UBI_MSG_REFUSED_NO_VOLUME, i, target.device, shown.text); return true;
    case UBI_VOLUME_UNREADABLE:
      errno = target.error;
      bk_report(UBI_MSG_REFUSED_VOLUMES_UNREADABLE, i, target.device);
      return true;
    case UBI_VOLUME_FOUND: break;
  }
  // Comes before the capacity test, which would otherwise report the marker as a real size.
  if (size == UINT64_MAX) {
    bk_report(UBI_MSG_REFUSED_SIZE_OPEN, i);
    return true;
  }
  if (size > target.facts.bytes) {
    bk_report(UBI_MSG_REFUSED_VOLUME_SMALL, i, static_cast<unsigned long long>(size), shown.text, target.facts.node,
              static_cast<unsigned long long>(target.facts.bytes));
    return true;
  }
  return false;
}
