// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_image_check.h"

namespace {

// EC headers sit at the start of erase blocks, which are whole multiples of
// 64 bytes on every flash UBI runs on.
constexpr uint32_t kHeaderStep = UBI_EC_HEADER_SIZE;

// The offset of the image's second EC header of the same image, which is
// its erase block size; 0 when head holds none.
uint32_t second_header(const uint8_t* head, uint64_t head_length, const UbiEcHeader& first) {
  for (uint64_t at = kHeaderStep; at + UBI_EC_HEADER_SIZE <= head_length; at += kHeaderStep) {
    UbiEcHeader h;
    if (ubi_ec_header_decode(head + at, &h) && h.image_seq == first.image_seq &&
        h.vid_header_offset == first.vid_header_offset && h.data_offset == first.data_offset) {
      return uint32_t(at);
    }
  }
  return 0;
}

uint32_t align_up(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }

// Without UBI on the partition yet, the kernel puts VID headers at the
// start of the second page, or of the second sub-page where pages are
// written in halves or quarters.
bool page_or_sub_page(uint32_t offset, uint32_t writesize) {
  return offset >= UBI_EC_HEADER_SIZE &&
         (offset == writesize || offset == writesize / 2 || offset == writesize / 4);
}

}  // namespace

UbiHeadFacts ubi_head_facts(const uint8_t* head, uint64_t head_length) {
  UbiHeadFacts facts;
  facts.length = head_length;
  facts.has_first = head_length >= UBI_EC_HEADER_SIZE && ubi_ec_header_decode(head, &facts.first);
  if (facts.has_first) facts.second_at = second_header(head, head_length, facts.first);
  return facts;
}

UbiImageCheck ubi_check_image(const uint8_t* head, uint64_t head_length, uint64_t image_size,
                              const UbiPartitionFacts& partition) {
  return ubi_check_head(ubi_head_facts(head, head_length), image_size, partition);
}

UbiImageCheck ubi_check_head(const UbiHeadFacts& head, uint64_t image_size, const UbiPartitionFacts& partition) {
  UbiImageCheck check;
  check.image_size = image_size;
  const UbiPartitionGeometry& g = partition.geometry;
  if (!head.has_first) {
    check.fault = UBI_IMAGE_NOT_UBI;
    return check;
  }
  check.first = head.first;
  check.image_erasesize = head.second_at;
  const bool more_than_one = image_size == UBI_IMAGE_SIZE_OPEN || image_size > g.erasesize;
  if (check.image_erasesize != 0 ? check.image_erasesize != g.erasesize
                                 : more_than_one && head.length > g.erasesize) {
    check.fault = UBI_IMAGE_ERASE_SIZE;
    return check;
  }
  const UbiEcHeader& h = check.first;
  check.data_offset_wanted = align_up(h.vid_header_offset + UBI_VID_HEADER_SIZE, g.writesize);
  if (h.data_offset != check.data_offset_wanted || h.data_offset >= g.erasesize) {
    check.fault = UBI_IMAGE_MIN_IO;
    return check;
  }
  if (partition.vid_header_offset != 0 ? h.vid_header_offset != partition.vid_header_offset
                                       : !page_or_sub_page(h.vid_header_offset, g.writesize)) {
    check.fault = UBI_IMAGE_VID_OFFSET;
    return check;
  }
  if (image_size != UBI_IMAGE_SIZE_OPEN) {
    if (image_size % g.erasesize != 0) {
      check.fault = UBI_IMAGE_NOT_WHOLE;
      return check;
    }
    check.blocks_needed = image_size / g.erasesize;
    if (partition.good_blocks != UINT32_MAX && check.blocks_needed > partition.good_blocks) {
      check.fault = UBI_IMAGE_TOO_LARGE;
      return check;
    }
  }
  return check;
}
