// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "codec/sink.h"
#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/stop_request.h"

int32_t flash_sink_write(FlashSinkContext* sink, const uint8_t* data, int32_t length, uint32_t* offset) {
  if (sink->changed != nullptr) {
    const int32_t kept = flash_changed_chunk(*sink->changed, data, static_cast<uint32_t>(length), offset);
    if (kept < 0) {
      bk_report(FLASH_MSG_MTD_WRITE_FAILED);
      return BK_FAILED;
    }
    // A kept chunk was compared just now: nothing to read back.
    if (kept > 0) return 0;
  }
  const uint32_t device_offset = *offset;
  // The writers append to a simulation file: the chunk begins where the
  // file stands now.
  const int simulation = sink->to.simulation;
  const off_t file_offset =
      sink->readback != nullptr && simulation >= 0 ? mtd_platform_lseek(simulation, 0, SEEK_CUR) : 0;
  if (sink->writer(sink->to, data, length, offset) < 0) {
    bk_report(FLASH_MSG_MTD_WRITE_FAILED);
    return BK_FAILED;
  }
  if (sink->readback == nullptr) return 0;
  return flash_readback(*sink->readback, data, static_cast<uint32_t>(length), device_offset, file_offset);
}

namespace {

// One full chunk, gathered in the buffer or lying in the piece: counted,
// then written (or, in a discard run, only compared with --changed-only).
// BK_OK, BK_STOPPED when a stop was requested before it, or BK_FAILED
// after a failed write.
int32_t take_chunk(FlashSinkContext* sink, const uint8_t* chunk) {
  sink->delivered += static_cast<int32_t>(sink->chunk_size);
  if (sink->to.verbose) {
    bk_report(FLASH_MSG_SINK_TRACE, sink->discard ? FLASH_TRACE_DISCARD : FLASH_TRACE_WRITE,
              static_cast<int>(sink->chunk_size), sink->mtd_offset, static_cast<int>(sink->buf_offset));
  }
  // The chunk boundary: everything before it is written whole.
  if (flash_stop_signal() != 0) {
    sink->stopped = true;
    return BK_STOPPED;
  }
  if (sink->discard) {
    // --changed-only in discard mode: counted, never erased or written.
    if (sink->changed != nullptr) flash_changed_chunk(*sink->changed, chunk, sink->chunk_size, &sink->mtd_offset);
    return BK_OK;
  }
  if (flash_sink_write(sink, chunk, static_cast<int32_t>(sink->chunk_size), &sink->mtd_offset) < 0) return BK_FAILED;
  return BK_OK;
}

}  // namespace

int32_t flash_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* sink = static_cast<FlashSinkContext*>(context);
  if (sink->to.verbose) {
    bk_report(FLASH_MSG_SINK_TRACE, FLASH_TRACE_DECODE, static_cast<int>(length), sink->mtd_offset,
              static_cast<int>(sink->buf_offset));
  }
  // A block's result counts its decoded bytes (codec_count_fits): a payload
  // that decodes to more is refused before the count would wrap; in a
  // discard run nothing else would ever stop it.
  if (!codec_count_fits(uint32_t(sink->delivered), uint64_t(sink->buf_offset) + length)) {
    errno = EFBIG;
    bk_report(FLASH_MSG_MTD_WRITE_FAILED);
    return BK_FAILED;
  }
  uint32_t left = length;
  while (left > 0) {
    const uint32_t room = sink->chunk_size - sink->buf_offset;
    if (left < room) {
      std::memcpy(sink->buffer + sink->buf_offset, data, left);
      sink->buf_offset += left;
      break;
    }
    // A whole chunk within the piece, with nothing gathered before it, goes
    // to the writer from where it lies (the writers and the comparisons
    // only read it): copying it into the buffer first would be one more
    // pass over every byte, a third of the work of re-installing a NOR
    // partition that already holds the data.
    const uint8_t* chunk = data;
    if (sink->buf_offset != 0) {
      std::memcpy(sink->buffer + sink->buf_offset, data, room);
      chunk = sink->buffer;
    }
    data += room;
    left -= room;
    sink->buf_offset = 0;
    const int32_t taken = take_chunk(sink, chunk);
    if (taken != BK_OK) return taken;
  }
  progress_meter_update(sink->meter, uint64_t(uint32_t(sink->delivered)) + sink->buf_offset);
  return static_cast<int32_t>(length);
}
