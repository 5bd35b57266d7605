// SPDX-License-Identifier: Apache-2.0
// The adapter between an image file and the LZMA decoder for cypher1
// payloads: a 13-byte LZMA header followed by the stream.
#pragma once

#include <cstdint>

#include "codec/sink.h"
#include "common/image_reader.h"
#include "common/result.h"

inline constexpr uint32_t LZMA_HEADER_SIZE = 13;

// Decodes the payload at offset and delivers it through sink in pieces of
// at most CODEC_CHUNK_SIZE bytes. The header's size (or, when open, the end
// mark) says how much is decoded, and no more than the stored length is
// read: a stream that needs bytes beyond it fails as a cut payload. Returns
// the number of bytes produced, or BK_FAILED on every failure, including a
// sink that refuses a piece (decoding stops there) and a count beyond
// INT32_MAX; BK_CHANGED, without a line, when the image's reader refused
// bytes as changed. A reader of any descriptor from 0 up is accepted.
// output_limit: the most output that can be used (a partition's room), or 0
// for no limit. An open-size stream then gets a dictionary of at most that
// size instead of the header's: no output beyond it can be written, so
// nothing beyond it is ever referred back to.
int32_t codec_lzma_decode_region(ImageReader& in, int32_t offset, uint32_t length, OutputSink sink, void* context,
                           uint64_t output_limit = 0);

// What the payload's LZMA header at offset says, read through the image's
// reader (so that a signed image's bytes are checked here too).
enum LzmaHeaderAnswer {
  LZMA_HEADER_SIZED,     // *size: the decoded size it declares (the image's claim, not a checked fact)
  LZMA_HEADER_OPEN,      // the size is open: the stream ends with an end mark
  LZMA_HEADER_REFUSED,   // *size as SIZED, but properties the decoder does not take
  LZMA_HEADER_UNREADABLE,  // shorter than a header, or its bytes cannot be read
};
LzmaHeaderAnswer codec_lzma_header_at(ImageReader& in, int64_t offset, uint32_t length, uint64_t* size);

// The same for a payload whose offset the caller has checked (the decode
// dispatch checks it once).
int32_t codec_lzma_decode(ImageReader& in, int32_t offset, uint32_t length, OutputSink sink, void* context,
                          uint64_t output_limit = 0);
