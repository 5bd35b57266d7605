// SPDX-License-Identifier: Apache-2.0
#include "flash/install_ubi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/decode.h"
#include "common/report.h"
#include "common/result.h"
#include "flash/install_codec_texts.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/stop_request.h"
#include "flash/ubi/ubi_attached.h"
#include "flash/ubi/ubi_counters.h"
#include "flash/ubi/ubi_image_check.h"
#include "flash/ubi/ubi_image_report.h"
#include "flash/ubi/ubi_texts.h"
#include "flash/ubi/ubi_writer.h"

namespace {

// Gathers two erase blocks before the first is written, so that the
// image's erase block size is known (from its second EC header) before
// the partition is touched; after that one erase block stays held.
struct UbiSink {
  UbiWriter writer;
  UbiPartitionFacts facts;
  int32_t index = 0;
  uint32_t erasesize = 0;
  std::vector<uint8_t> held;  // two erase blocks
  uint32_t fill = 0;
  bool checked = false;
  uint64_t delivered = 0;
  int32_t result = BK_OK;  // the first failure
  ProgressMeter* meter = nullptr;
};

bool check_head(UbiSink* s, uint64_t image_size) {
  s->checked = true;
  const UbiImageCheck check = ubi_check_image(s->held.data(), s->fill, image_size, s->facts);
  if (check.fault == UBI_IMAGE_SUITS) return true;
  ubi_report_image_fault(s->index, check, s->facts, s->writer.to.where);
  s->result = BK_FAILED;
  return false;
}

// Writes the first held erase block and moves the second into its place.
bool write_held(UbiSink* s) {
  if (flash_stop_signal() != 0) {
    s->result = BK_STOPPED;
    return false;
  }
  const int32_t written = ubi_write_image_block(&s->writer, s->held.data());
  if (written != BK_OK) {
    s->result = written;
    return false;
  }
  std::memmove(s->held.data(), s->held.data() + s->erasesize, s->fill - s->erasesize);
  s->fill -= s->erasesize;
  progress_meter_update(s->meter, s->delivered - s->fill);
  return true;
}

int32_t ubi_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* s = static_cast<UbiSink*>(context);
  uint32_t left = length;
  while (left > 0) {
    const uint32_t take = std::min<uint32_t>(left, uint32_t(s->held.size()) - s->fill);
    std::memcpy(s->held.data() + s->fill, data, take);
    s->fill += take;
    s->delivered += take;
    data += take;
    left -= take;
    if (s->fill < s->held.size()) break;
    if (!s->checked && !check_head(s, UBI_IMAGE_SIZE_OPEN)) return BK_FAILED;
    if (!write_held(s)) return BK_FAILED;
  }
  return static_cast<int32_t>(length);
}

// What is still held once the payload ended: whole erase blocks, or the
// image is refused before they are written.
int32_t finish(UbiSink* s) {
  if (s->fill % s->erasesize != 0) {
    bk_report(UBI_MSG_NOT_WHOLE, s->fill % s->erasesize);
    return BK_FAILED;
  }
  if (!s->checked && !check_head(s, s->delivered)) return s->result;
  while (s->fill > 0) {
    if (!write_held(s)) return s->result;
  }
  return ubi_write_rest(&s->writer);
}

int32_t refuse_target(const MtdTarget& t, int32_t id, const InstallPlan& plan, int32_t index) {
  if (t.kind != MTD_KIND_NAND || !mtd_geometry_usable(t.erasesize, t.writesize)) {
    bk_report(UBI_MSG_REFUSED_NOT_NAND, static_cast<int>(index), t.device_path);
    return BK_FAILED;
  }
  // Only a run that erases the partition would erase it under UBI's feet.
  if (plan.simulate || plan.discard) return BK_OK;
  const int attached = ubi_attached_device(id);
  if (attached >= 0) {
    bk_report(UBI_MSG_ATTACHED, t.device_path, attached);
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

int32_t install_ubi_block(const FlashBlockJob& job, const InstallPlan& plan, int32_t index,
                          ProgressMeter* meter) {
  const MtdTarget& t = job.target;
  const int32_t refused = refuse_target(t, job.block.header.id, plan, index);
  if (refused != BK_OK) return refused;
  const UbiPartitionGeometry geometry{t.size, t.erasesize, t.writesize};
  UbiCounters counters;
  if (ubi_read_counters(t.device, geometry, &counters) != BK_OK) return BK_FAILED;
  char where[64] = {};
  if (t.simulation >= 0) {
    mtd_simulation_name(job.block.header, t.number, where, sizeof where);
  } else {
    std::snprintf(where, sizeof where, "%s", t.device_path);
  }
  if (plan.verbose) {
    bk_report(UBI_MSG_SCAN, where, uint32_t(counters.blocks.size()), counters.bad, counters.known,
              static_cast<unsigned long long>(counters.mean));
  }
  UbiSink sink;
  UbiWriteTo to;
  to.device = t.device;
  to.simulation = t.simulation;
  to.geometry = geometry;
  to.where = where;
  to.verbose = plan.verbose;
  to.changed_only = plan.changed_only;
  to.dry = plan.discard;
  to.tally = job.tally;
  ubi_writer_start(&sink.writer, to, counters);
  sink.facts = UbiPartitionFacts{geometry, uint32_t(counters.blocks.size()) - counters.bad, counters.vid_header_offset};
  sink.index = index;
  sink.erasesize = t.erasesize;
  sink.held.assign(size_t(t.erasesize) * 2, 0xFF);
  sink.meter = meter;
  const uint64_t room = uint64_t(t.size / t.erasesize) * t.erasesize;
  const int32_t decoded = codec_decode(codec_payload_of(job.block.header, job.block.payload_offset),
                                       job.block.image, CodecOutput{ubi_sink, &sink, nullptr, room}, FLASH_CODEC_TEXTS);
  if (sink.result != BK_OK) return sink.result;
  if (decoded == BK_CHANGED) return decoded;
  if (decoded < 0) {
    bk_report(FLASH_MSG_DECODE_TYPE_FAILED, static_cast<int>(job.block.header.cypher));
    return decoded;
  }
  const int32_t finished = finish(&sink);
  if (finished < 0) return finished;
  if (plan.verbose) bk_report(UBI_MSG_DONE, where, sink.writer.image_blocks, sink.writer.header_blocks);
  return decoded;
}
