// SPDX-License-Identifier: Apache-2.0
// Whether a UBI image suits a partition, from its first erase blocks: the
// erase block size it was made for, where it puts the data (the minimal
// I/O unit it was made for), where its VID headers are, and whether it is
// made of whole erase blocks that fit the good ones. The kernel refuses to
// attach an image made for another geometry, so writing one would leave a
// partition that neither the old nor the new system can use.
#pragma once

#include <cstdint>

#include "flash/ubi/ubi_counters.h"
#include "flash/ubi/ubi_ec_header.h"

enum UbiImageFault {
  UBI_IMAGE_SUITS,
  UBI_IMAGE_NOT_UBI,     // no EC header at its start
  UBI_IMAGE_ERASE_SIZE,  // made for another erase block size
  UBI_IMAGE_MIN_IO,      // data offset not what the partition's pages give
  UBI_IMAGE_VID_OFFSET,  // VID headers where the partition does not have them
  UBI_IMAGE_NOT_WHOLE,   // not whole erase blocks
  UBI_IMAGE_TOO_LARGE,   // more erase blocks than the good ones
};

inline constexpr uint64_t UBI_IMAGE_SIZE_OPEN = UINT64_MAX;

struct UbiImageCheck {
  UbiImageFault fault = UBI_IMAGE_SUITS;
  UbiEcHeader first;           // the image's first EC header, when it has one
  uint32_t image_erasesize = 0;  // found from its second EC header; 0: larger than what was looked at
  uint32_t data_offset_wanted = 0;  // for UBI_IMAGE_MIN_IO
  uint64_t blocks_needed = 0;       // for UBI_IMAGE_TOO_LARGE
  uint64_t image_size = 0;          // as given
};

// The partition as the check needs it.
struct UbiPartitionFacts {
  UbiPartitionGeometry geometry;
  uint32_t good_blocks = UINT32_MAX;  // UINT32_MAX: not known
  uint32_t vid_header_offset = 0;     // what the partition's EC headers say; 0: none known
};

// head: the image's first head_length bytes (two erase blocks of the
// partition are enough, fewer when the image is shorter); image_size: its
// whole length, or UBI_IMAGE_SIZE_OPEN.
UbiImageCheck ubi_check_image(const uint8_t* head, uint64_t head_length, uint64_t image_size,
                              const UbiPartitionFacts& partition);

// What the check reads of an image's head, which is all a caller that
// looks ahead needs to keep of it: its first EC header, where its second
// one sits, and how much was looked at.
struct UbiHeadFacts {
  bool has_first = false;
  UbiEcHeader first;
  uint32_t second_at = 0;  // 0: no second EC header in what was looked at
  uint64_t length = 0;
};
UbiHeadFacts ubi_head_facts(const uint8_t* head, uint64_t head_length);
UbiImageCheck ubi_check_head(const UbiHeadFacts& head, uint64_t image_size, const UbiPartitionFacts& partition);
