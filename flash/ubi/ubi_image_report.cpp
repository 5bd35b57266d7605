// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_image_report.h"

#include "common/report.h"
#include "flash/ubi/ubi_texts.h"

// Turns the fault that the image check recorded into one report line, and stays silent for an
// image that suits. The check supplies the image's numbers and the partition facts supply the
// other side, so both must come from the same check.
void ubi_report_image_fault(int32_t index, const UbiImageCheck& check, const UbiPartitionFacts& partition,
                            const char* where) {
  const UbiPartitionGeometry& g = partition.geometry;
  const int i = static_cast<int>(index);
  switch (check.fault) {
    case UBI_IMAGE_SUITS: return;
    case UBI_IMAGE_NOT_UBI: bk_report(UBI_MSG_REFUSED_NOT_UBI, i); return;
    case UBI_IMAGE_ERASE_SIZE:
      // Zero means no second EC header was found, so the image's own block size cannot be named.
      if (check.image_erasesize != 0) {
        bk_report(UBI_MSG_REFUSED_ERASE_SIZE, i, check.image_erasesize, where, g.erasesize);
      } else {
        bk_report(UBI_MSG_REFUSED_ERASE_SIZE_LARGER, i, g.erasesize, where);
      }
      return;
    case UBI_IMAGE_MIN_IO:
      bk_report(UBI_MSG_REFUSED_MIN_IO, i, check.first.data_offset, g.writesize, where, check.data_offset_wanted);
      return;
    case UBI_IMAGE_VID_OFFSET:
      if (partition.vid_header_offset != 0) {
        bk_report(UBI_MSG_REFUSED_VID_OFFSET, i, check.first.vid_header_offset, where, partition.vid_header_offset);
      } else {
        bk_report(UBI_MSG_REFUSED_VID_OFFSET_PAGE, i, check.first.vid_header_offset, g.writesize, where);
      }
      return;
    case UBI_IMAGE_NOT_WHOLE:
      bk_report(UBI_MSG_REFUSED_NOT_WHOLE, i, static_cast<unsigned long long>(check.image_size), g.erasesize);
      return;
    case UBI_IMAGE_TOO_LARGE: {
      const uint32_t blocks = g.erasesize != 0 ? g.size / g.erasesize : 0;
      // The check raises this fault only when good_blocks is known, so the difference is the bad
      // count: 1024 blocks with 1004 good leave 20.
      bk_report(UBI_MSG_REFUSED_TOO_LARGE, i, static_cast<unsigned long long>(check.blocks_needed), where,
                partition.good_blocks, blocks - partition.good_blocks);
      return;
    }
  }
}
