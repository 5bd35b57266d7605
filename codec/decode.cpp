// SPDX-License-Identifier: Apache-2.0
#include "codec/decode.h"

#include <unistd.h>

#include <cerrno>

#include "codec/codec_texts.h"
#include "codec/lzma_decode.h"
#include "codec/scramble.h"
#include "common/report.h"
#include "format/vocab.h"

const CodecTexts CODEC_TEXTS_EXTRACT = {
    .invalid_type = CODEC_MSG_INVALID_CYPHER,
    .invalid_type_errno = 0,
    .seek_failed = CODEC_MSG_SEEK_COPY_FAILED,
    .malloc_failed = CODEC_MSG_MALLOC_FAILED,
    .read_failed = CODEC_MSG_READ_COPY_FAILED,
    .payload_short = nullptr,
};

namespace {

// A payload that ends before its stored length fails whatever its cypher
// type: a shortened file that reports success would let a script go on with
// half a kernel. What was copied stays in the output. A payload stored as it
// is has a failed copy said once more here; the scramblers' copy has said all.
int32_t whole_or_failed(int32_t copied, uint32_t length, bool report_failure) {
  if (copied >= 0 && static_cast<uint32_t>(copied) == length) return copied;
  if (copied == BK_CHANGED) return copied;
  if (copied >= 0) {
    errno = ENODATA;  // the image ended: no call failed
  } else if (!report_failure) {
    return copied;
  }
  bk_report(CODEC_MSG_COPY_FAILED);
  return BK_FAILED;
}

// cypher1 into a file: the decoder's result, with extraction's own line
// after a failure.
int32_t lzma_to_file_result(int32_t result, const CodecFileSink& file) {
  if (result == BK_CHANGED) return result;
  // 0 is an empty stream decoded to its end: an empty file, not a failure.
  if (result < 0) {
    bk_report(CODEC_MSG_CYPHER1_FAILED);
    return BK_FAILED;
  }
  if (file.written != result) bk_report(CODEC_MSG_BAD_DECODE_SIZE, file.written, result);
  return result;
}

// Extraction's output: the file, which the kernel may copy into too.
CodecOutput into_file(CodecFileSink* file) {
  return CodecOutput{.sink = codec_file_sink, .context = file, .file = file, .limit = 0};
}

// Extraction passes on one failure result, whatever step failed (its
// lines have said which): the pipeline's own results become BK_FAILED.
int32_t extraction_result(int32_t result) {
  return result >= 0 || result == BK_CHANGED ? result : BK_FAILED;
}

// True when the image can be read from offset.
bool image_at(const ImageReader& image, int32_t offset) { return image.reaches(offset); }

}  // namespace

int32_t codec_decode(const CodecPayload& payload, ImageReader& image, const CodecOutput& out, const CodecTexts& texts) {
  const RomCypherInfo* row = format_cypher_type(payload.type);
  if (row == nullptr) {
    bk_report_unchecked(texts.invalid_type, static_cast<int>(payload.type));
    if (texts.invalid_type_errno != 0) errno = texts.invalid_type_errno;
    return BK_EINVAL;
  }
  const bool lzma = row->stored == ROM_STORED_LZMA;
  if (!image_at(image, payload.offset)) {
    // The LZMA decoder has always said this in one wording.
    bk_report_unchecked(lzma ? CODEC_MSG_SEEK_AT_FAILED : texts.seek_failed, payload.offset);
    return BK_FAILED;
  }
  if (lzma) return codec_lzma_decode(image, payload.offset, payload.length, out.sink, out.context, out.limit);
  return codec_read_payload(image, payload, codec_scramble_decoder(row->stored), out, texts);
}

CodecSizeAnswer codec_decoded_size(const CodecPayload& payload, ImageReader& image, uint64_t* size) {
  const RomCypherInfo* row = format_cypher_type(payload.type);
  *size = payload.length;
  if (row == nullptr || row->stored != ROM_STORED_LZMA) return CODEC_SIZE_KNOWN;
  *size = UINT64_MAX;
  switch (codec_lzma_header_at(image, payload.offset, payload.length, size)) {
    case LZMA_HEADER_SIZED: return CODEC_SIZE_KNOWN;
    case LZMA_HEADER_OPEN: return CODEC_SIZE_OPEN;
    case LZMA_HEADER_REFUSED: return CODEC_SIZE_REFUSED;
    case LZMA_HEADER_UNREADABLE: break;
  }
  return CODEC_SIZE_UNREADABLE;
}

CodecSizeAnswer codec_stated_size(const CodecPayload& payload, uint64_t* size) {
  const RomCypherInfo* row = format_cypher_type(payload.type);
  *size = payload.length;
  if (row == nullptr || row->stored != ROM_STORED_LZMA) return CODEC_SIZE_KNOWN;
  *size = UINT64_MAX;
  return CODEC_SIZE_OPEN;
}

bool codec_type_known(uint32_t type) { return format_cypher_type(type) != nullptr; }

int32_t codec_decode_to_file(const CodecPayload& payload, ImageReader& image, int out, int32_t out_offset) {
  // Not examined: an output that cannot be positioned (a pipe) is written
  // from where it stands.
  ::lseek(out, out_offset, SEEK_SET);
  const RomCypherInfo* row = format_cypher_type(payload.type);
  const bool lzma = row != nullptr && row->stored == ROM_STORED_LZMA;
  CodecFileSink file{out, 0, lzma ? CODEC_MSG_WRITE_CYPHER1_FAILED : CODEC_MSG_WRITE_COPY_FAILED};
  const int32_t result = codec_decode(payload, image, into_file(&file), CODEC_TEXTS_EXTRACT);
  if (row == nullptr) return extraction_result(result);
  if (lzma) return lzma_to_file_result(result, file);
  return extraction_result(whole_or_failed(result, payload.length, row->stored == ROM_STORED_AS_IS));
}

int32_t codec_copy_region(ImageReader& image, int32_t offset, uint32_t length, int out, ChunkTransform transform) {
  if (!image_at(image, offset)) {
    bk_report(CODEC_MSG_SEEK_COPY_FAILED);
    return BK_FAILED;
  }
  CodecFileSink file{out, 0, CODEC_MSG_WRITE_COPY_FAILED};
  return extraction_result(
      codec_read_payload(image, CodecPayload{0, offset, length}, transform, into_file(&file), CODEC_TEXTS_EXTRACT));
}

int32_t codec_copy(ImageReader& image, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  // Not examined, as in codec_decode_to_file.
  ::lseek(out, out_offset, SEEK_SET);
  return codec_copy_region(image, offset, length, out, nullptr);
}
