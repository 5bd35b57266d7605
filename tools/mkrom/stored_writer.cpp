// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/stored_writer.h"

#include "codec/sink.h"
#include "format/format.h"
#include "format/image_writer.h"
#include "common/heap_buffer.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

namespace {

// Puts one block's payload into the output at payload_position and keeps length as the running
// count from which write offsets, padding and the verify value are derived. Appending and
// accounting test the limits on the grown length first and move length only on success. Padding
// and gap do not move it, so they belong after the last stored byte.
uint64_t padded(uint64_t length) { return (length + ROM_BLK_ALIGN - 1) / ROM_BLK_ALIGN * ROM_BLK_ALIGN; }

}  // namespace

uint64_t mkrom_block_total(uint64_t length) { return ROM_HEADER_SIZE + padded(length); }

// Length is tested before total because each can fail alone: 0xFFFFFFFF stored bytes fit the
// length field, but the header pushes the total past 32 bits. A block ending exactly at image_max
// passes.
bool mkrom_check_block_size(const std::string& origin, uint64_t position, uint64_t length, uint64_t image_max) {
  const uint64_t total = mkrom_block_total(length);
  if (length > 0xFFFFFFFFull) {
    mkrom_error(MKROM_MSG_LENGTH_LIMIT, origin.c_str(), static_cast<unsigned long long>(length));
    return false;
  }
  if (total > 0xFFFFFFFFull) {
    mkrom_error(MKROM_MSG_TOTAL_LIMIT, origin.c_str(), static_cast<unsigned long long>(total));
    return false;
  }
  if (position + total > image_max) {
    mkrom_error(MKROM_MSG_IMAGE_LIMIT, origin.c_str(), static_cast<unsigned long long>(position + total),
                static_cast<unsigned long long>(image_max));
    return false;
  }
  return true;
}

bool mkrom_stored_write(StoredWriter* w, const void* data, size_t length) {
  if (w->failed) return false;
  // The check stands first in the condition, so a chunk that would cross a limit is refused before
  // any of it reaches the output.
  if (!mkrom_check_block_size(*w->origin, w->block_position, w->length + length, w->image_max) ||
      !mkrom_output_write(w->out, w->payload_position + w->length, data, length)) {
    w->failed = true;
    return false;
  }
  w->length += length;
  return true;
}

bool mkrom_stored_account(StoredWriter* w, uint64_t length) {
  if (w->failed) return false;
  if (!mkrom_check_block_size(*w->origin, w->block_position, w->length + length, w->image_max)) {
    w->failed = true;
    return false;
  }
  w->length += length;
  return true;
}

bool mkrom_stored_pad(StoredWriter* w) {
  static const uint8_t zeros[ROM_BLK_ALIGN] = {};
  // Less than ROM_BLK_ALIGN, so zeros is long enough. No limit test is needed, as
  // mkrom_block_total already counted the padding when the bytes were added.
  uint64_t pad = padded(w->length) - w->length;
  if (pad == 0) return true;
  if (w->failed) return false;
  if (!mkrom_output_write(w->out, w->payload_position + w->length, zeros, pad)) {
    w->failed = true;
    return false;
  }
  return true;
}

bool mkrom_stored_verify(StoredWriter* w, uint32_t flags, uint32_t* verify) {
  RomVerifyState state = format_verify_begin(flags);
  // Other check kinds take nothing from the payload, so it is not read back.
  if (state.check_kind != ROM_FLAG_CRC && state.check_kind != ROM_FLAG_CHECKSUM) {
    *verify = format_verify_end(state);
    return true;
  }
  HeapBuffer buffer(CODEC_CHUNK_SIZE);
  if (!buffer) {
    mkrom_error(MKROM_MSG_NO_MEMORY, w->origin->c_str());
    return false;
  }
  // Reading back also covers bytes that were only counted by mkrom_stored_account and never passed
  // through this writer. An empty payload reads nothing.
  for (uint64_t done = 0; done < w->length;) {
    uint32_t n = w->length - done < CODEC_CHUNK_SIZE ? static_cast<uint32_t>(w->length - done) : CODEC_CHUNK_SIZE;
    if (!mkrom_output_read(w->out, w->payload_position + done, buffer.data(), n)) return false;
    format_verify_update(&state, buffer.data(), n);
    done += n;
  }
  *verify = format_verify_end(state);
  return true;
}

bool mkrom_stored_gap(StoredWriter* w, uint32_t gap) {
  static const uint8_t zeros[4096] = {};
  if (w->failed) return false;
  const uint64_t end = w->block_position + mkrom_block_total(w->length);
  if (end + gap > w->image_max) {
    mkrom_error(MKROM_MSG_IMAGE_LIMIT, w->origin->c_str(), static_cast<unsigned long long>(end + gap),
                static_cast<unsigned long long>(w->image_max));
    w->failed = true;
    return false;
  }
  // A gap of 10000 goes out as 4096, 4096 and 1808 bytes.
  for (uint32_t done = 0; done < gap;) {
    const uint32_t n = gap - done < sizeof zeros ? gap - done : static_cast<uint32_t>(sizeof zeros);
    if (!mkrom_output_write(w->out, end + done, zeros, n)) {
      w->failed = true;
      return false;
    }
    done += n;
  }
  return true;
}
