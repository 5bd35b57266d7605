// SPDX-License-Identifier: Apache-2.0
#include "flash/preflight_ubi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/decode.h"
#include "common/report.h"
#include "common/result.h"
#include "flash/mtd/flash_texts.h"
#include "flash/ubi/ubi_attached.h"
#include "flash/ubi/ubi_counters.h"
#include "flash/ubi/ubi_image_check.h"
#include "flash/ubi/ubi_image_report.h"
#include "flash/ubi/ubi_texts.h"

namespace {


struct HeadSink {
  std::vector<uint8_t>* head;
  size_t scanned = UBI_EC_HEADER_SIZE;  // the next offset to look for the second EC header at
};

// Whether the head holds an EC header of the image after its first one:
// the image's erase block size is known then, and so is all the check needs.
bool second_header_seen(HeadSink* s) {
  const std::vector<uint8_t>& head = *s->head;
  UbiEcHeader first, h;
  if (head.size() < UBI_EC_HEADER_SIZE || !ubi_ec_header_decode(head.data(), &first)) return false;
  for (; s->scanned + UBI_EC_HEADER_SIZE <= head.size(); s->scanned += UBI_EC_HEADER_SIZE) {
    if (ubi_ec_header_decode(head.data() + s->scanned, &h) && h.image_seq == first.image_seq) return true;
  }
  return false;
}

// Takes bytes until the second EC header shows or the head is full, then
// ends the decoding: a 128 KiB image erase block costs 128 KiB of decoding,
// not two of the largest. It ends it as a stop request does, so that the
// decoder prints no failure line for a look ahead that has what it needs.
int32_t head_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* s = static_cast<HeadSink*>(context);
  const uint32_t take = std::min<uint32_t>(length, PREFLIGHT_UBI_HEAD_MAX - uint32_t(s->head->size()));
  s->head->insert(s->head->end(), data, data + take);
  if (second_header_seen(s)) return BK_STOPPED;
  return take == length ? static_cast<int32_t>(length) : BK_STOPPED;
}

// The head is a look ahead: a payload that does not decode is refused by
// the other checks, with their lines.
const CodecTexts kQuiet = {
    .invalid_type = "",
    .invalid_type_errno = EINVAL,
    .seek_failed = "",
    .malloc_failed = "",
    .read_failed = "",
    .payload_short = nullptr,
};

UbiPartitionFacts facts_of(const PreflightPartition& p) {
  const uint32_t blocks = p.erasesize != 0 ? p.size / p.erasesize : 0;
  return UbiPartitionFacts{UbiPartitionGeometry{p.size, p.erasesize, p.writesize},
                           blocks > p.bad_blocks ? blocks - p.bad_blocks : 0, p.ubi_vid_header_offset};
}

UbiImageCheck check_of(const PreflightBlock& block) {
  const uint64_t size = block.decoded_size == PREFLIGHT_SIZE_OPEN ? UBI_IMAGE_SIZE_OPEN : block.decoded_size;
  const UbiPartitionFacts facts = facts_of(block.partition);
  if (!block.ubi_head_seen) {
    // Nothing seen of the data (a stream): the sizes alone.
    UbiImageCheck check;
    check.image_size = size;
    if (size == UBI_IMAGE_SIZE_OPEN) return check;
    const uint32_t e = facts.geometry.erasesize;
    check.blocks_needed = size / e;
    if (size % e != 0) check.fault = UBI_IMAGE_NOT_WHOLE;
    else if (check.blocks_needed > facts.good_blocks) check.fault = UBI_IMAGE_TOO_LARGE;
    return check;
  }
  return ubi_check_head(block.ubi_head, size, facts);
}

}  // namespace

void preflight_ubi_gather(ImageReader& image, int32_t payload_offset, PreflightBlock* block) {
  std::vector<uint8_t> head;
  HeadSink sink{&head};
  codec_decode(codec_payload_of(block->header, payload_offset), image, CodecOutput{head_sink, &sink, nullptr, 0},
               kQuiet);
  block->ubi_head = ubi_head_facts(head.data(), head.size());
  block->ubi_head_seen = true;
}

void preflight_ubi_probe(int fd, int32_t id, const InstallPlan& plan, PreflightPartition* p) {
  p->ubi_attached = plan.simulate || plan.discard ? -1 : ubi_attached_device(id);
  UbiCounters counters;
  if (ubi_read_counters(fd, UbiPartitionGeometry{p->size, p->erasesize, p->writesize}, &counters) == 0) {
    p->ubi_vid_header_offset = counters.vid_header_offset;
  }
}

PreflightVerdict preflight_ubi_verdict(const PreflightBlock& block) {
  if (block.partition.ubi_attached >= 0) return PREFLIGHT_UBI_REFUSED;
  return check_of(block).fault == UBI_IMAGE_SUITS ? PREFLIGHT_INSTALL : PREFLIGHT_UBI_REFUSED;
}

void preflight_ubi_volume_probe(const BlockHeader& header, const InstallPlan& plan, PreflightPartition* p) {
  *p = PreflightPartition{};
  p->probed = true;
  mtd_device_path(p->device_path, sizeof p->device_path, header.id);
  // Before the simulation's return: a dry run refuses what the slot table
  // keeps out as a real run does.
  std::string volume;
  p->ubi_route = ubi_volume_route_of(header, plan, &volume);
  // The slot table keeps its names to UBI's length, a block name is shorter.
  std::snprintf(p->ubi_volume_name, sizeof p->ubi_volume_name, "%s", volume.c_str());
  if (plan.simulate || p->ubi_route != UBI_ROUTE_VOLUME) return;
  p->ubi_volume = ubi_find_volume(header.id, p->ubi_volume_name);
}

namespace {

uint64_t stated_size(const PreflightBlock& block) {
  return block.decoded_size == PREFLIGHT_SIZE_OPEN ? UINT64_MAX : block.decoded_size;
}

}  // namespace

PreflightVerdict preflight_ubi_volume_verdict(const PreflightBlock& block, const InstallPlan& plan) {
  if (block.partition.ubi_route != UBI_ROUTE_VOLUME) return PREFLIGHT_UBI_REFUSED;
  if (plan.simulate) return PREFLIGHT_INSTALL;
  const UbiVolumeTarget& v = block.partition.ubi_volume;
  const uint64_t size = stated_size(block);
  if (v.found != UBI_VOLUME_FOUND || size == UINT64_MAX || size > v.facts.bytes) return PREFLIGHT_UBI_REFUSED;
  return PREFLIGHT_INSTALL;
}

void preflight_ubi_report(const PreflightBlock& block) {
  const PreflightPartition& p = block.partition;
  if (block.header.type == ROM_BLK_TYPE_UBI_VOLUME) {
    if (p.ubi_route != UBI_ROUTE_VOLUME) {
      ubi_report_route_refusal(block.index, block.header, p.ubi_route);
      return;
    }
    ubi_report_volume_refusal(block.index, p.ubi_volume, p.device_path, p.ubi_volume_name,
                              stated_size(block));
    return;
  }
  if (p.ubi_attached >= 0) {
    bk_report(UBI_MSG_REFUSED_ATTACHED, block.index, p.device_path, p.ubi_attached);
    return;
  }
  ubi_report_image_fault(block.index, check_of(block), facts_of(p), p.device_path);
}
