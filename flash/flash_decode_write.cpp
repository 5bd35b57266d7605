// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_decode_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/decode.h"
#include "common/heap_buffer.h"
#include "common/report.h"
#include "flash/flash_sink.h"
#include "flash/install_codec_texts.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/report.h"
#include "flash/mtd/stop_request.h"

namespace {

// The room past a chunk in the comparisons' buffers: a chunk is one erase
// block (flash_chunking), which may be a single page, and the read-back
// reads a page together with its OOB area, which it takes up to
// FLASH_READBACK_OOB_MAX bytes long; --changed-only's buffer keeps the same
// room.
constexpr uint32_t kPageOobRoom = FLASH_READBACK_OOB_MAX;

// Pads the partly filled last chunk up to the alignment unit and writes it;
// *end is then the device offset past it. Returns BK_OK, BK_FAILED, or
// BK_STOPPED when a stop was requested before it.
int32_t write_tail(FlashSinkContext* sink, uint32_t align_unit, const FlashWriteOptions& options, uint32_t* end) {
  if (flash_stop_signal() != 0) return BK_STOPPED;
  const uint32_t fill = sink->buf_offset;
  const uint32_t padded = (fill + align_unit - 1) / align_unit * align_unit;
  std::memset(sink->buffer + fill, options.pad_byte, padded - fill);
  uint32_t offset = sink->mtd_offset;
  if (options.discard) {
    if (options.verbose) bk_report(FLASH_MSG_DISCARD_PAD, static_cast<int>(fill), static_cast<int>(padded));
    if (sink->changed != nullptr) flash_changed_chunk(*sink->changed, sink->buffer, padded, &offset);
    *end = offset;
    return 0;
  }
  if (options.verbose) bk_report(FLASH_MSG_WRITE_PAD, static_cast<int>(fill), static_cast<int>(padded));
  if (flash_sink_write(sink, sink->buffer, static_cast<int32_t>(padded), &offset) < 0) return BK_FAILED;
  *end = offset;
  return BK_OK;
}

// The writer and the data layout for the target's kind. BK_OK, or
// BK_FAILED after the line of a kind no writer serves.
int32_t choose_writer(const FlashBlockJob& job, FlashSinkContext* sink) {
  switch (job.target.kind) {
    case MTD_KIND_NAND:
      sink->writer = mtd_write_nand;
      sink->to.layout = job.block.header.type == ROM_BLK_TYPE_NAND_OOB ? FLASH_DATA_OOB : FLASH_DATA_RAW;
      return BK_OK;
    case MTD_KIND_PLAIN:
      sink->writer = mtd_write_plain;
      sink->to.layout = FLASH_DATA_RAW;
      return BK_OK;
    case MTD_KIND_UNKNOWN: break;
  }
  bk_report(FLASH_MSG_INVALID_KIND, job.target.kind);
  return BK_FAILED;
}

// The comparisons of --readback (after a chunk was written; nothing is
// written in discard mode) and of --changed-only (before), each in a buffer
// of its own, named by where they read: the simulation file or the device.
struct Comparisons {
  char where[64] = {};
  RomText block_name{};
  HeapBuffer readback_buffer;
  HeapBuffer changed_buffer;
  FlashReadback readback{};
  FlashChangedTally own_tally;
  FlashChanged changed{};
  Comparisons(size_t readback_size, size_t changed_size)
      : readback_buffer(readback_size), changed_buffer(changed_size) {}
};

// Sets up what the options ask for. BK_OK, or BK_ENOMEM after its line.
int32_t setup_comparisons(const FlashBlockJob& job, const FlashWriteOptions& options, FlashSinkContext* sink,
                          Comparisons* c) {
  const MtdTarget& t = job.target;
  const uint32_t chunk_size = job.chunking.chunk_size;
  if (t.simulation >= 0) {
    mtd_simulation_name(job.block.header, t.number, c->where, sizeof c->where);
  } else {
    std::snprintf(c->where, sizeof c->where, "%s", t.device_path);
  }
  c->block_name = format_text(job.block.header.name, sizeof job.block.header.name);
  if ((options.readback && !options.discard && !c->readback_buffer) || (options.changed_only && !c->changed_buffer)) {
    bk_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(chunk_size));
    return BK_ENOMEM;
  }
  if (options.readback && !options.discard) {
    c->readback = FlashReadback{.device = t.device,
                                .output = t.simulation,
                                .kind = t.kind,
                                .layout = sink->to.layout,
                                .where = c->where,
                                .block = c->block_name.text,
                                .buffer = c->readback_buffer.data(),
                                .buffer_size = chunk_size};
    sink->readback = &c->readback;
  }
  if (options.changed_only) {
    c->changed = FlashChanged{.device = t.device,
                              .output = t.simulation,
                              .kind = t.kind,
                              .layout = sink->to.layout,
                              .verbose = options.verbose,
                              .mark_bad = options.mark_bad,
                              .dry = options.discard,
                              .where = c->where,
                              .buffer = c->changed_buffer.data(),
                              .buffer_size = chunk_size + kPageOobRoom,
                              .tally = job.tally != nullptr ? job.tally : &c->own_tally};
    sink->changed = &c->changed;
  }
  return BK_OK;
}

// What the writing of one block holds while it runs: the chunk buffer,
// the sink that fills it, the comparisons.
struct BlockWriting {
  HeapBuffer buffer;
  FlashSinkContext sink{};
  Comparisons comparisons;
  BlockWriting(uint32_t chunk_size, const FlashWriteOptions& options)
      : buffer(size_t(chunk_size) + 64),
        comparisons(options.readback && !options.discard ? size_t(chunk_size) + kPageOobRoom : 0,
                    options.changed_only ? size_t(chunk_size) + kPageOobRoom : 0) {}
};

// Sets the sink up for the job. BK_OK, or a negative result after its line.
int32_t set_up(const FlashBlockJob& job, const FlashWriteOptions& options, ProgressMeter* meter, BlockWriting* w) {
  const uint32_t chunk_size = job.chunking.chunk_size;
  const uint32_t align_unit = job.chunking.align_unit;
  if (!w->buffer) {
    bk_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(chunk_size));
    return BK_ENOMEM;
  }
  FlashSinkContext& sink = w->sink;
  if (choose_writer(job, &sink) != BK_OK) return BK_FAILED;
  // The padded tail must fit the chunk buffer; a chunk made of whole
  // alignment units guarantees that.
  if (chunk_size == 0 || align_unit == 0 || chunk_size % align_unit != 0) {
    flash_refuse(EINVAL, FLASH_MSG_BAD_CHUNK, chunk_size, align_unit);
    return BK_FAILED;
  }
  sink.to.device = job.target.device;
  sink.to.simulation = job.target.simulation;
  sink.to.verbose = options.verbose;
  sink.to.mark_bad = options.mark_bad;
  sink.to.simulation_name = job.target.simulation >= 0 ? job.target.simulation_name : nullptr;
  sink.chunk_size = chunk_size;
  sink.buffer = w->buffer.data();
  sink.discard = options.discard;
  sink.meter = meter;
  return setup_comparisons(job, options, &sink, &w->comparisons);
}

}  // namespace

FlashWriteOptions flash_write_options(const InstallPlan& plan) {
  FlashWriteOptions options;
  options.verbose = plan.verbose;
  options.discard = plan.discard;
  options.readback = plan.readback;
  options.mark_bad = plan.mark_bad;
  options.changed_only = plan.changed_only;
  options.pad_byte = static_cast<uint8_t>(plan.pad_byte & 0xFF);
  return options;
}

int32_t flash_decode_write(const FlashBlockJob& job, const FlashWriteOptions& options, ProgressMeter* meter,
                           uint32_t* data_end) {
  BlockWriting w(job.chunking.chunk_size, options);
  const int32_t ready = set_up(job, options, meter, &w);
  if (ready < 0) return ready;
  FlashSinkContext* sink = &w.sink;
  const CodecPayload payload = codec_payload_of(job.block.header, job.block.payload_offset);
  if (options.verbose) bk_report(FLASH_MSG_DECODE_TYPE, static_cast<int>(payload.type));
  // Whole chunks of the partition's erase blocks: the most decoded bytes it
  // can take (OOB bytes included in the OOB layout).
  const MtdTarget& t = job.target;
  const uint64_t room = t.erasesize != 0 ? uint64_t(t.size / t.erasesize) * job.chunking.chunk_size : 0;
  const CodecOutput out{.sink = flash_sink, .context = sink, .file = nullptr, .limit = room};
  const int32_t decoded = codec_decode(payload, job.block.image, out, FLASH_CODEC_TEXTS);
  if (sink->stopped) return BK_STOPPED;
  if (decoded == BK_CHANGED) return decoded;  // the installation names the partition
  if (decoded < 0) {
    bk_report(FLASH_MSG_DECODE_TYPE_FAILED, static_cast<int>(payload.type));
    return decoded;
  }
  int32_t count = sink->delivered;
  uint32_t end = sink->mtd_offset;
  if (sink->buf_offset > 0) {
    const int32_t tail = write_tail(sink, job.chunking.align_unit, options, &end);
    if (tail < 0) return tail;
    count += static_cast<int32_t>(sink->buf_offset);
  }
  if (data_end != nullptr) *data_end = end;
  // A simulation file rewritten in place ends where the data end, as one
  // created anew does.
  if (sink->changed != nullptr && t.simulation >= 0 && !options.discard && flash_changed_cut_file(t.simulation) < 0) {
    return BK_FAILED;
  }
  if (options.verbose) bk_report(FLASH_MSG_DECODE_DONE, decoded, count);
  return count;
}
