// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_read_region.h"

#include <unistd.h>

#include <cerrno>

#include "common/image_source.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/report.h"
#include "common/heap_buffer.h"

// Moves a stored payload from the image to a sink through one buffer: seek once, then read,
// transform in place and hand on until length stored bytes are consumed. A length of zero still
// seeks, then returns 0 without calling the sink.
int32_t flash_read_region(int image, int32_t offset, uint32_t length, ChunkTransform transform, OutputSink sink,
                          void* context) {
  HeapBuffer buffer(ROM_CHUNK_SIZE + 64);
  if (!buffer) {
    flash_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(ROM_CHUNK_SIZE));
    return BK_ENOMEM;
  }
  if (image_seek(image, offset) != offset) {
    flash_report(FLASH_MSG_SEEK_FAILED, offset);
    return BK_FAILED;
  }
  uint32_t remaining = length;
  while (remaining > 0) {
    // For a length of 150000 the requests are 65536, 65536 and 18928 bytes.
    const uint32_t want = remaining < ROM_CHUNK_SIZE ? remaining : ROM_CHUNK_SIZE;
    ssize_t got = image_read(image, buffer.data(), want);
    if (got < 0) {
      if (image_changed(image)) return BK_CHANGED;  // reported by the installation
      flash_report(FLASH_MSG_READ_FAILED);
      return BK_FAILED;
    }
    // Without this exit the loop would never end, since remaining would stop shrinking. Earlier
    // pieces have already reached the sink.
    if (got == 0) {
      flash_refuse(ENODATA, FLASH_MSG_PAYLOAD_SHORT, static_cast<int>(length - remaining), static_cast<int>(length));
      return BK_FAILED;
    }
    // Pieces are cut at multiples of 65536 from the payload's first byte
    // (the image is a regular file), as the scramblers' positions require.
    int32_t piece = static_cast<int32_t>(got);
    if (transform != nullptr) piece = transform(buffer.data(), piece);
    // Every negative sink result becomes BK_FAILED, even BK_STOPPED; flash_sink records a stop in
    // its context's stopped field.
    if (sink(context, buffer.data(), static_cast<uint32_t>(piece)) < 0) return BK_FAILED;
    // Counts bytes read, not the transform's result, because length measures the stored payload.
    remaining -= static_cast<uint32_t>(got);
  }
  return static_cast<int32_t>(length);
}
