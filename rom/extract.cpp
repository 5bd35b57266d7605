// SPDX-License-Identifier: Apache-2.0
#include "rom/extract.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "codec/decode.h"
#include "codec/sink.h"
#include "common/report.h"
#include "common/unique_fd.h"
#include "common/create_file.h"
#include "rom/rom_texts.h"
#include "format/vocab.h"

namespace {

// The bytes a block's file receives when its count is known before writing:
// the whole block with its header, or the stored payload of the types that
// are delivered as stored or scrambled byte for byte. cypher1 decodes to a
// size of its own, which its sink bounds while it writes.
bool known_output(const BlockHeader& h, bool with_header, uint32_t* count) {
  if (with_header) {
    *count = h.total;
    return true;
  }
  // Every stored form but LZMA keeps the stored length; a cypher type
  // outside the table has no known output.
  const RomCypherInfo* row = format_cypher_type(h.cypher);
  if (row == nullptr || row->stored == ROM_STORED_LZMA) return false;
  *count = h.length;
  return true;
}

}  // namespace

std::string rom_extract_name(const char* extract_dir, const RomWalk& walk, bool bad_hcrc) {
  const std::string name = format_file_name_text(walk.header.name, sizeof walk.header.name).text;
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%d-%d-%s-%s", walk.index, walk.header.id,
                format_block_type_name(walk.header.type), bad_hcrc ? "bad-" : "");
  return std::string(extract_dir) + "/" + prefix + name;
}

RomExtracted rom_extract_block(const RomWalk& walk, const std::string& file_name, bool with_header, int64_t* bytes) {
  const BlockHeader& h = walk.header;
  // Copies and decoders count in 32 signed bits (codec_count_fits): a larger block would be
  // written completely and still be reported as a failed copy. Say so
  // before a byte is written.
  uint32_t count = 0;
  if (known_output(h, with_header, &count) && !codec_count_fits(0, count)) {
    bk_report(ROM_MSG_BLOCK_TOO_LARGE, count, INT32_MAX, file_name.c_str());
    return RomExtracted::kFailed;
  }
  const int created = bk_create_file(file_name.c_str(), walk.image);
  if (created == BK_CREATE_IS_IMAGE) {
    bk_report(ROM_MSG_OVER_THE_IMAGE, file_name.c_str());
    return RomExtracted::kNoFile;
  }
  UniqueFd out(created);
  if (!out.valid()) {
    bk_report(ROM_MSG_CREATE_FAILED, file_name.c_str());
    return RomExtracted::kNoFile;
  }
  // What "%m" shows after a failed copy is then this copy's own error,
  // never one left over from an earlier call.
  errno = 0;
  bool ok;
  int32_t written;
  if (with_header) {
    written = codec_copy(*walk.image, walk.position, h.total, out.get(), 0);
    ok = written == static_cast<int32_t>(h.total);
    if (!ok && written >= 0) errno = ENODATA;  // the image ended inside the block
  } else {
    // An empty payload decodes to an empty file.
    written = codec_decode_to_file(codec_payload_of(h, rom_walk_payload_offset(walk)), *walk.image, out.get());
    ok = written >= 0;
  }
  if (bytes != nullptr) *bytes = written > 0 ? written : 0;
  if (walk.image->changed()) {
    bk_report(ROM_MSG_CHANGED_IN_FILE, walk.path, rom_changed_at(*walk.image), file_name.c_str());
    return RomExtracted::kFailed;
  }
  if (!ok) {
    if (errno == 0) errno = ENODATA;  // nothing failed but nothing came: no "Success" in a failure line
    bk_report(ROM_MSG_COPY_FAILED, file_name.c_str());
    return RomExtracted::kFailed;
  }
  return RomExtracted::kWritten;
}
