// SPDX-License-Identifier: Apache-2.0
// The payload reader: streams a stored payload from the image into an
// output, CODEC_CHUNK_SIZE bytes at a time, through an optional in-place
// transform (the scramblers). The one reader of extraction and installation
// alike; each says the failures of the shared steps in its own words
// (CodecTexts). It reads through the image's reader (common/image_reader.h),
// so that a checked or streamed image is read the same way as a plain file.
#pragma once

#include <cstdint>

#include "codec/file_sink.h"
#include "codec/sink.h"
#include "common/image_reader.h"
#include "format/format.h"

// One block's stored payload in the image.
struct CodecPayload {
  uint32_t type;    // the cypher type: how the payload is stored
  int32_t offset;   // of the first stored byte in the image
  uint32_t length;  // stored bytes
};

// The payload of a block whose stored bytes begin at offset in the image.
inline CodecPayload codec_payload_of(const BlockHeader& header, int32_t offset) {
  return CodecPayload{header.cypher, offset, header.length};
}

// Where decoded bytes go: the sink, and when the sink is a file that the
// kernel may copy into directly, that file (counted in its written).
struct CodecOutput {
  OutputSink sink;
  void* context;
  CodecFileSink* file;  // nullptr: every byte goes through sink
  // The most decoded bytes the consumer can use (a partition's room), or 0
  // for no limit: it bounds the dictionary of an open-size LZMA stream.
  uint64_t limit;
};

// The lines by which a user of the pipeline reports the failures of the
// shared steps; the results are the same for every user. Each line takes
// the arguments named.
struct CodecTexts {
  const char* invalid_type;        // a type outside the table (BK_EINVAL); the type
  int invalid_type_errno;          // set after the line (for a "%m" of the caller's next one), or 0
  const char* seek_failed;         // the payload offset (a line may show it or not)
  const char* malloc_failed;       // the buffer size (BK_ENOMEM)
  const char* read_failed;         // none
  // The image ended before the stored length: the count and the stored
  // length, with ENODATA in errno; the result is BK_FAILED. nullptr: the
  // shorter count is the result, without a line.
  const char* payload_short;
};

// Reads the payload from its offset (which the caller checked). Returns
// the bytes handed to the output (the sum of what the transform returned,
// or of what was read), fewer than the length when the image ends early
// (or a line and BK_FAILED with texts.payload_short); BK_ENOMEM when its
// buffer cannot be had, BK_FAILED after any other failure (a read, a
// transform that would grow its chunk, or a sink that refused a piece and
// said why); BK_CHANGED without a line when the image's reader refused
// bytes as changed.
int32_t codec_read_payload(ImageReader& image, const CodecPayload& payload, ChunkTransform transform,
                           const CodecOutput& out, const CodecTexts& texts);
