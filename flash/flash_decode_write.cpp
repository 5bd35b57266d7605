// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_decode_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/decode.h"
#include "flash/flash_sink.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/report.h"
#include "common/heap_buffer.h"
#include "flash/mtd/stop_request.h"

namespace {

// Installation's words for the shared steps of the payload pipeline.
const CodecTexts kInstallTexts = {
    FLASH_MSG_INVALID_TYPE, BK_EINVAL, EINVAL, FLASH_MSG_SEEK_FAILED, FLASH_MSG_MALLOC_FAILED,
    BK_ENOMEM,              FLASH_MSG_READ_FAILED, FLASH_MSG_PAYLOAD_SHORT,
};

// Pads the partly filled last chunk up to the alignment unit and writes it;
// *end is then the device offset past it. Returns BK_OK, BK_FAILED, or
// BK_STOPPED when a stop was requested before it.
int32_t write_tail(FlashSinkContext* sink, uint32_t align_unit, const RunSettings& settings, uint32_t* end) {
  if (flash_stop_signal() != 0) return BK_STOPPED;
  const uint32_t fill = sink->buf_offset;
  const uint32_t padded = (fill + align_unit - 1) / align_unit * align_unit;
  std::memset(sink->buffer + fill, settings.pad_byte & 0xFF, padded - fill);
  uint32_t offset = sink->mtd_offset;
  if (settings.discard) {
    if (settings.verbose) flash_report(FLASH_MSG_DISCARD_PAD, static_cast<int>(fill), static_cast<int>(padded));
    if (sink->changed != nullptr) flash_changed_chunk(*sink->changed, sink->buffer, padded, &offset);
    *end = offset;
    return 0;
  }
  if (settings.verbose) flash_report(FLASH_MSG_WRITE_PAD, static_cast<int>(fill), static_cast<int>(padded));
  if (flash_sink_write(sink, sink->buffer, static_cast<int32_t>(padded), &offset) < 0) return BK_FAILED;
  *end = offset;
  return BK_OK;
}

}  // namespace

int32_t flash_decode_write(const BlockHeader& header, int image, int32_t payload_offset, uint32_t length,
                           int32_t kind, int device, uint32_t chunk_size, uint32_t align_unit, int output,
                           const RunSettings& settings, FlashChangedTally* tally, uint32_t* data_end,
                           uint64_t output_limit, ProgressMeter* meter) {
  const uint32_t cypher = header.cypher;
  HeapBuffer buffer(size_t(chunk_size) + 64);
  if (!buffer) {
    flash_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(chunk_size));
    return BK_ENOMEM;
  }

  FlashSinkContext sink{};
  if (kind == MTD_KIND_NAND) {
    sink.writer = settings.mark_bad ? mtd_write_nand_markbad : mtd_write_nand;
    sink.layout = header.type == ROM_BLK_TYPE_NAND_OOB ? FLASH_DATA_OOB : FLASH_DATA_RAW;
  } else if (kind == MTD_KIND_PLAIN) {
    sink.writer = mtd_write_plain;
    sink.layout = FLASH_DATA_RAW;
  } else {
    flash_report(FLASH_MSG_INVALID_KIND, kind);
    return BK_FAILED;
  }
  // The padded tail must fit the chunk buffer; a chunk made of whole
  // alignment units guarantees that.
  if (chunk_size == 0 || align_unit == 0 || chunk_size % align_unit != 0) {
    flash_refuse(EINVAL, FLASH_MSG_BAD_CHUNK, chunk_size, align_unit);
    return BK_FAILED;
  }
  sink.device = device;
  sink.output = output;
  sink.chunk_size = chunk_size;
  sink.buffer = buffer.data();
  sink.verbose = settings.verbose;
  sink.discard = settings.discard;
  sink.meter = meter;

  // With --readback every chunk is read back into a buffer of its own after
  // it was written (nothing is written in discard mode).
  HeapBuffer readback_buffer(settings.readback && !settings.discard ? size_t(chunk_size) + 64 : 0);
  // Where the read-back and the comparison of --changed-only read: named in
  // their lines.
  char where[64] = {};
  if (output >= 0) {
    mtd_simulation_name(header, where, sizeof where);
  } else {
    mtd_device_path(where, sizeof where, header.id);
  }
  const RomText block_name = rom_text(header.name, sizeof header.name);
  FlashReadback readback{device, output, kind, sink.layout, where, block_name.text, readback_buffer.data(),
                         chunk_size};
  if (settings.readback && !settings.discard) {
    if (!readback_buffer) {
      flash_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(chunk_size));
      return BK_ENOMEM;
    }
    sink.readback = &readback;
  }

  // --changed-only: every chunk is compared first, in a buffer of its own.
  HeapBuffer changed_buffer(settings.changed_only ? size_t(chunk_size) + 64 : 0);
  FlashChangedTally own_tally;
  FlashChanged changed{device, output, kind, sink.layout, settings.verbose, settings.mark_bad, settings.discard,
                       where, changed_buffer.data(), chunk_size + 64, tally != nullptr ? tally : &own_tally};
  if (settings.changed_only) {
    if (!changed_buffer) {
      flash_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(chunk_size));
      return BK_ENOMEM;
    }
    sink.changed = &changed;
  }

  if (settings.verbose) flash_report(FLASH_MSG_DECODE_TYPE, static_cast<int>(cypher));
  const CodecPayload payload{header.cypher, payload_offset, length};
  const int32_t decoded =
      codec_decode(payload, image, CodecOutput{flash_sink, &sink, nullptr, output_limit}, kInstallTexts);
  if (sink.stopped) return BK_STOPPED;
  if (decoded == BK_CHANGED) return decoded;  // the installation names the partition
  if (decoded < 0) {
    flash_report(FLASH_MSG_DECODE_TYPE_FAILED, static_cast<int>(cypher));
    return decoded;
  }

  int32_t count = sink.delivered;
  uint32_t end = sink.mtd_offset;
  if (sink.buf_offset > 0) {
    const int32_t tail = write_tail(&sink, align_unit, settings, &end);
    if (tail < 0) return tail;
    count += static_cast<int32_t>(sink.buf_offset);
  }
  if (data_end != nullptr) *data_end = end;
  // A simulation file rewritten in place ends where the data end, as one
  // created anew does.
  if (sink.changed != nullptr && output >= 0 && !settings.discard && flash_changed_cut_file(output) < 0) {
    return BK_FAILED;
  }
  if (settings.verbose) flash_report(FLASH_MSG_DECODE_DONE, decoded, count);
  return count;
}
