// SPDX-License-Identifier: Apache-2.0
#include "codec/decode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/image_source.h"
#include "codec/codec_texts.h"
#include "codec/copy.h"
#include "codec/lzma_decode.h"
#include "codec/scramble.h"
#include "common/report.h"
#include "format/format.h"
#include "format/vocab.h"

namespace {

int32_t decode_scrambled(int in, int32_t offset, uint32_t length, int out, int32_t out_offset,
                         ChunkTransform transform) {
  // Positioned like rom_copy; the chunks then start at multiples of
  // ROM_CHUNK_SIZE from the payload's first byte, as the scramblers need.
  image_seek(in, offset);
  ::lseek(out, out_offset, SEEK_SET);
  return rom_copy_region(in, offset, length, out, ROM_CHUNK_SIZE, transform);
}

// A payload that ends before its stored length fails whatever its cypher
// type: a shortened file that reports success would let a script go on
// with half a kernel. What was copied stays in the output. The copied
// types also report a failed copy here; the scramblers' copy has said all.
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

}  // namespace

int32_t rom_decode_none(int in, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  return rom_copy(in, offset, length, out, out_offset);
}

int32_t rom_decode_cypher3(int in, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  return decode_scrambled(in, offset, length, out, out_offset, cypher3_decode);
}

int32_t rom_decode_cypher4(int in, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  return decode_scrambled(in, offset, length, out, out_offset, cypher4_decode);
}

int32_t rom_decode(uint32_t cypher, int in, int32_t offset, uint32_t length, int out) {
  const RomCypherInfo* row = rom_cypher_type(cypher);
  if (row == nullptr) {
    bk_report(CODEC_MSG_INVALID_CYPHER, cypher);
    return BK_FAILED;
  }
  switch (row->stored) {
    case ROM_STORED_AS_IS:
      return whole_or_failed(rom_copy(in, offset, length, out, 0), length, true);
    case ROM_STORED_UNDECODED:
      return whole_or_failed(rom_decode_none(in, offset, length, out, 0), length, false);
    case ROM_STORED_LZMA:
      return rom_decode_cypher1(in, offset, length, out, 0);
    case ROM_STORED_CYPHER3:
    case ROM_STORED_CYPHER4:
      return whole_or_failed(decode_scrambled(in, offset, length, out, 0, scramble_chunk_decoder(row->stored)),
                             length, false);
  }
  return BK_FAILED;
}
