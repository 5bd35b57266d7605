// SPDX-License-Identifier: Apache-2.0
// The decode dispatch: the one place that maps a cypher type to its decoder.
// Extraction and installation both decode through codec_decode and differ
// only in their output (a file sink, the flash sink) and in the words of
// their failure lines.
#pragma once

#include <cstdint>

#include "codec/payload_reader.h"
#include "common/image_reader.h"
#include "common/result.h"

// Extraction's words for the shared steps.
extern const CodecTexts CODEC_TEXTS_EXTRACT;

// Checks that the image reaches the payload (its one positioning) and
// decodes it into out:
// cypher1 by the LZMA decoder (which reads no further than the stored
// length), every other type through the payload reader, with the scrambler's
// transform where the type has one. Returns the decoded bytes; after a
// reported failure (texts say in which words) BK_EINVAL for a type outside
// the table, BK_ENOMEM when a buffer cannot be had, BK_FAILED for any other,
// the same in every mode; or BK_CHANGED without a line when the image's
// reader refused bytes as changed.
int32_t codec_decode(const CodecPayload& payload, ImageReader& image, const CodecOutput& out, const CodecTexts& texts);

// What the payload decodes to, as far as it is known before decoding.
enum CodecSizeAnswer {
  // *size: the stored length of every type that keeps the size (and of one
  // outside the table, which fails before a byte is decoded), or the size an
  // LZMA header declares (the image's claim, not a checked fact).
  CODEC_SIZE_KNOWN,
  CODEC_SIZE_OPEN,     // an LZMA stream that ends with an end mark; *size all ones
  // An LZMA header whose properties the decoder does not take (*size as
  // declared), or one that cannot be read (*size all ones): the payload
  // fails to decode.
  CODEC_SIZE_REFUSED,
  CODEC_SIZE_UNREADABLE,
};

// The answer for the payload, its first bytes read through the image's
// reader.
CodecSizeAnswer codec_decoded_size(const CodecPayload& payload, ImageReader& image, uint64_t* size);

// The same from the type and the stored length alone, before a byte of the
// payload is read (a header that comes ahead of its payload):
// CODEC_SIZE_KNOWN with the stored length, or CODEC_SIZE_OPEN (*size all
// ones) for a type whose decoded size only the payload itself tells.
CodecSizeAnswer codec_stated_size(const CodecPayload& payload, uint64_t* size);

// True for a cypher type of the table: one the dispatch decodes (or hands
// on as stored). Any other fails before a byte is decoded.
bool codec_type_known(uint32_t type);

// Extraction's decode into a file: the decoded payload of a block written to
// out from out_offset. Returns the decoded count (0 for an empty payload or
// stream), BK_FAILED after a reported failure, BK_CHANGED as codec_decode. A
// payload that the image cuts short is a failure for every type ("failed to
// copy file,%m" with ENODATA); the output keeps what was copied.
int32_t codec_decode_to_file(const CodecPayload& payload, ImageReader& image, int out, int32_t out_offset = 0);

// Copies length bytes that start at offset of image to out's current
// position, through transform when one is given. Returns the bytes written
// (less than length when the image ends early), BK_FAILED, or BK_CHANGED as
// codec_decode.
int32_t codec_copy_region(ImageReader& image, int32_t offset, uint32_t length, int out, ChunkTransform transform);

// The same without a transform, out positioned at out_offset first: a whole
// block with its header.
int32_t codec_copy(ImageReader& image, int32_t offset, uint32_t length, int out, int32_t out_offset);
