// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/block_writer.h"

#include "codec/lzma_decode.h"
#include "format/format.h"
#include "format/image_writer.h"
#include "tools/mkrom/grid_align.h"
#include "tools/mkrom/input_file.h"
#include "tools/mkrom/payload.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/stored_writer.h"
#include "tools/mkrom/texts.h"

namespace {

// What the header says of the payload written behind it: its stored
// length, its verify value, and the padding after it to the next grid
// point.
struct StoredPayload {
  uint32_t length;
  uint32_t verify;
  uint32_t gap;
};

bool seal_header(const BlockDesc& desc, const StoredPayload& stored, OutputFile* out, uint64_t position,
                 BlockResult* result) {
  const uint32_t length = stored.length;
  const uint32_t gap = stored.gap;
  BlockHeader h{};
  h.flags = desc.flags;
  h.length = length;
  h.verify = stored.verify;
  h.type = desc.type;
  h.id = desc.id;
  h.cypher = desc.cypher;
  h.data_type = desc.data_type;
  // The texts were measured when the description was read.
  format_set_text(h.name, sizeof h.name, desc.name);
  format_set_text(h.version, sizeof h.version, desc.version);
  uint8_t bytes[ROM_HEADER_SIZE];
  if (!format_seal_block_header(&h, bytes, gap)) {
    mkrom_error(MKROM_MSG_TOTAL_LIMIT, desc.origin.c_str(),
                static_cast<unsigned long long>(mkrom_block_total(length) + gap));
    return false;
  }
  if (!mkrom_output_write(out, position, bytes, sizeof bytes)) return false;
  result->length = h.length;
  result->total = h.total;
  result->verify = h.verify;
  return true;
}

}  // namespace

uint64_t mkrom_block_least_length(const BlockDesc& desc, uint64_t input_size) {
  return mkrom_cypher_keeps_length(desc.cypher) ? input_size : LZMA_HEADER_SIZE;
}

bool mkrom_check_decoded_size(const BlockDesc& desc, uint64_t input_size, uint64_t decoded_max) {
  if (desc.cypher != ROM_BLK_CT_CYPHER1 || input_size == MKROM_SIZE_UNKNOWN || input_size <= decoded_max) return true;
  mkrom_error(MKROM_MSG_DECODED_LIMIT, desc.origin.c_str(), desc.file.c_str(),
              static_cast<unsigned long long>(decoded_max));
  return false;
}

bool mkrom_write_block(const BlockDesc& desc, const LzmaOptions& lzma, const BlockPlace& place,
                       const MkromLimits& limits, BlockResult* result) {
  OutputFile* const out = place.out;
  const uint64_t position = place.position;
  InputFile in;
  if (!mkrom_input_open(desc.file, desc.origin, &in)) return false;
  if (!mkrom_check_decoded_size(desc, in.size, limits.decoded_max)) return false;
  if (in.size != MKROM_SIZE_UNKNOWN && mkrom_cypher_keeps_length(desc.cypher) &&
      !mkrom_check_block_size(desc.origin, position, in.size, limits.image_max)) {
    return false;
  }

  static const uint8_t placeholder[ROM_HEADER_SIZE] = {};
  if (!mkrom_output_write(out, position, placeholder, sizeof placeholder)) return false;

  StoredWriter w{out, &desc.origin, position, position + ROM_HEADER_SIZE, limits.image_max};
  if (!mkrom_write_payload(desc.cypher, &in, lzma, limits.decoded_max, &w) || !mkrom_stored_pad(&w)) return false;
  uint32_t verify = 0;
  if (!mkrom_stored_verify(&w, desc.flags, &verify)) return false;
  uint32_t gap = 0;
  if (place.align_next) {
    gap = mkrom_grid_gap(position + mkrom_block_total(w.length));
    if (!mkrom_stored_gap(&w, gap)) return false;
  }
  result->input_length = in.consumed;
  return seal_header(desc, StoredPayload{static_cast<uint32_t>(w.length), verify, gap}, out, position, result);
}
