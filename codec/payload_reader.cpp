// SPDX-License-Identifier: Apache-2.0
#include "codec/payload_reader.h"

#include <cerrno>

#include "codec/codec_texts.h"
#include "common/report.h"
#include "common/heap_buffer.h"

namespace {

// One piece through the transform and into the output. BK_OK, or BK_FAILED
// (after a line of its own or the sink's).
int32_t hand_on(uint8_t* buffer, int32_t got, ChunkTransform transform, const CodecOutput& out, int32_t* piece) {
  *piece = got;
  if (transform != nullptr) {
    *piece = transform(buffer, got);
    // A transform may only shrink its chunk; anything else would hand on
    // bytes that are not in the buffer.
    if (*piece < 0 || *piece > got) {
      errno = EINVAL;
      bk_report(CODEC_MSG_WRITE_COPY_FAILED);
      return BK_FAILED;
    }
  }
  return out.sink(out.context, buffer, static_cast<uint32_t>(*piece)) == *piece ? BK_OK : BK_FAILED;
}

// The image ended after count of the stored bytes.
int32_t ended_early(uint32_t count, const CodecPayload& payload, const CodecTexts& texts) {
  if (texts.payload_short == nullptr || count == payload.length) return static_cast<int32_t>(count);
  errno = ENODATA;
  bk_report_unchecked(texts.payload_short, static_cast<int>(count), static_cast<int>(payload.length));
  return BK_FAILED;
}

}  // namespace

int32_t codec_read_payload(ImageReader& image, const CodecPayload& payload, ChunkTransform transform,
                           const CodecOutput& out, const CodecTexts& texts) {
  // Into a file, page-aligned, so that the kernel's copies out of it land
  // on pages; a sink that copies the bytes itself needs no more than 64
  // spare bytes, the flash sink's own margin.
  const uint32_t page = out.file != nullptr ? CODEC_PAGE : 64;
  HeapBuffer heap(size_t(CODEC_CHUNK_SIZE) + page);
  if (!heap) {
    bk_report_unchecked(texts.malloc_failed, static_cast<int>(CODEC_CHUNK_SIZE));
    return BK_ENOMEM;
  }
  uint8_t* const buffer = heap.data() + (page - reinterpret_cast<uintptr_t>(heap.data()) % page) % page;
  const uint32_t length = payload.length;
  uint32_t count = 0;
  uint32_t want = CODEC_CHUNK_SIZE;
  // Only a plain file lets the kernel copy: the bytes of the other readers
  // must pass through their checks.
  if (transform == nullptr && out.file != nullptr && image.kind() == ImageKind::kFile) {
    bool ended = false;
    count = codec_file_copy(out.file, image, payload.offset, length, &want, &ended);
    if (ended) return ended_early(count, payload, texts);
  }
  // Pieces are cut at multiples of CODEC_CHUNK_SIZE from the payload's
  // first byte (after a first one that aligns a file's output), as the
  // scramblers' positions require: they have no file sink's fast start.
  // The image is read on from where the last read ended, whatever the
  // transform made of it.
  uint64_t at = uint64_t(payload.offset) + count;
  while (count < length) {
    if (length - count < want) want = length - count;
    const ssize_t got = image_read_full(image, at, buffer, want);
    if (got == 0) return ended_early(count, payload, texts);
    if (got < 0) {
      if (image.changed()) return BK_CHANGED;  // the caller names its file or partition
      bk_report_unchecked(texts.read_failed);
      return BK_FAILED;
    }
    at += static_cast<uint64_t>(got);
    int32_t piece = 0;
    if (hand_on(buffer, static_cast<int32_t>(got), transform, out, &piece) != BK_OK) return BK_FAILED;
    count += static_cast<uint32_t>(piece);
    want = CODEC_CHUNK_SIZE;
  }
  return static_cast<int32_t>(count);
}
