// SPDX-License-Identifier: Apache-2.0
// The installation's OutputSink: gathers decoded bytes into chunks of one
// erase block (with OOB areas in the OOB layout) and hands every full chunk
// to the flash writer. The partly filled last chunk stays in the buffer for
// flash_decode_write to pad and write.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "flash/mtd/flash_changed.h"
#include "flash/mtd/flash_readback.h"
#include "flash/mtd/flash_writer.h"
#include "flash/progress_meter.h"

struct FlashSinkContext {
  FlashWriter writer;
  FlashWriteTo to;  // the device, the simulation file (or -1 in a real run), the layout, verbose
  uint32_t chunk_size;
  uint8_t* buffer;      // chunk_size + 64 bytes
  uint32_t buf_offset;  // bytes held; below chunk_size between calls
  uint32_t mtd_offset;  // advanced by the writer only
  int32_t delivered;    // decoded bytes handed on in full chunks
  bool discard;         // gather and count, but write nothing
  const FlashReadback* readback;  // read every chunk back; nullptr: do not
  bool stopped;         // a stop request ended the decoding before a chunk
  const FlashChanged* changed;  // --changed-only: compare before writing; nullptr: do not
  ProgressMeter* meter;  // told after every piece taken; nullptr: nobody watches
};

// Hands one chunk to the writer, which advances *offset, and with read-back
// compares what landed with the chunk. With --changed-only a chunk that
// the flash already holds is not handed on (*offset advanced all the same). Returns BK_OK, or BK_FAILED after the failure
// line ("failed to mtd write,%m" after the writer's own).
int32_t flash_sink_write(FlashSinkContext* sink, const uint8_t* data, int32_t length, uint32_t* offset);

// OutputSink over a FlashSinkContext: returns length, or BK_FAILED after a
// failed chunk write (the rest of the piece is not taken), or BK_STOPPED when
// a stop was requested before a full chunk was to be written (stopped is
// set; nothing of that chunk is written).
int32_t flash_sink(void* context, const uint8_t* data, uint32_t length);
