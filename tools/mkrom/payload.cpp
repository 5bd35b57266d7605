// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/payload.h"

#include "codec/scramble.h"
#include "codec/sink.h"
#include "format/format.h"
#include "format/vocab.h"
#include "common/heap_buffer.h"
#include "tools/mkrom/lzma_encoder.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

namespace {

// Plain copy, and the scramblers' inverse. The scramblers count positions
// from the start of each chunk, and burnkit decodes in CODEC_CHUNK_SIZE chunks
// from the payload's first byte, so every chunk but the last must be whole:
// read_full, not read.
bool copy_chunks(InputFile* in, ChunkTransform encode, StoredWriter* out) {
  HeapBuffer buffer(CODEC_CHUNK_SIZE);
  if (!buffer) {
    mkrom_error(MKROM_MSG_NO_MEMORY, in->origin->c_str());
    return false;
  }
  for (;;) {
    ssize_t n = mkrom_input_read_full(in, buffer.data(), CODEC_CHUNK_SIZE);
    if (n < 0) return false;
    if (n == 0) return true;
    int32_t length = static_cast<int32_t>(n);
    if (encode != nullptr) length = encode(buffer.data(), length);
    if (!mkrom_stored_write(out, buffer.data(), static_cast<size_t>(length))) return false;
    if (n < static_cast<ssize_t>(CODEC_CHUNK_SIZE)) return true;
  }
}

bool stored_as_lzma(uint32_t cypher) {
  const RomCypherInfo* row = format_cypher_type(cypher);
  return row != nullptr && row->stored == ROM_STORED_LZMA;
}

}  // namespace

bool mkrom_cypher_keeps_length(uint32_t cypher) { return !stored_as_lzma(cypher); }

bool mkrom_write_payload(uint32_t cypher, InputFile* in, const LzmaOptions& lzma, uint64_t decoded_max,
                         StoredWriter* out) {
  if (stored_as_lzma(cypher)) return mkrom_lzma_encode(in, lzma, decoded_max, out);
  // The scramblers have their encoder; every other form (cypher2, AES, DES)
  // has none of ours: burnkit delivers their stored bytes unchanged, so the
  // input is stored as it is.
  const RomCypherInfo* row = format_cypher_type(cypher);
  return copy_chunks(in, row != nullptr ? codec_scramble_encoder(row->stored) : nullptr, out);
}
