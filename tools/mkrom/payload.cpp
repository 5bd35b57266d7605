#include "tools/mkrom/payload.h"

#include "codec/scramble.h"
#include "codec/sink.h"
#include "rom/format.h"
#include "common/unique_fd.h"
#include "tools/mkrom/lzma_encoder.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

namespace {

// Plain copy, and the scramblers' inverse. The scramblers count positions
// from the start of each chunk, and burnkit decodes in ROM_CHUNK_SIZE chunks
// from the payload's first byte, so every chunk but the last must be whole:
// read_full, not read.
bool copy_chunks(InputFile* in, ChunkTransform encode, StoredWriter* out) {
  HeapBuffer buffer(ROM_CHUNK_SIZE);
  if (!buffer) {
    mkrom_error(MKROM_MSG_NO_MEMORY, in->origin->c_str());
    return false;
  }
  for (;;) {
    ssize_t n = mkrom_input_read_full(in, buffer.data(), ROM_CHUNK_SIZE);
    if (n < 0) return false;
    if (n == 0) return true;
    int32_t length = static_cast<int32_t>(n);
    if (encode != nullptr) length = encode(buffer.data(), length);
    if (!mkrom_stored_write(out, buffer.data(), static_cast<size_t>(length))) return false;
    if (n < static_cast<ssize_t>(ROM_CHUNK_SIZE)) return true;
  }
}

}  // namespace

bool mkrom_cypher_keeps_length(uint32_t cypher) { return cypher != ROM_BLK_CT_CYPHER1; }

bool mkrom_write_payload(uint32_t cypher, InputFile* in, const LzmaOptions& lzma, uint64_t decoded_max,
                         StoredWriter* out) {
  switch (cypher) {
    case ROM_BLK_CT_CYPHER1:
      return mkrom_lzma_encode(in, lzma, decoded_max, out);
    case ROM_BLK_CT_CYPHER3:
      return copy_chunks(in, cypher3_encode, out);
    case ROM_BLK_CT_CYPHER4:
      return copy_chunks(in, cypher4_encode, out);
    default:
      // cypher2, AES and DES have no encoder of ours: burnkit delivers their
      // stored bytes unchanged, so the input is stored as it is.
      return copy_chunks(in, nullptr, out);
  }
}
