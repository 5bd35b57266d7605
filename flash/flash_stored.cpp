// SPDX-License-Identifier: Apache-2.0
#include "flash/flash_stored.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "codec/scramble.h"
#include "common/whole_io.h"
#include "flash/mtd/mtd_platform.h"
#include "format/vocab.h"

namespace {

// The scramblers' period: a piece that starts on it and ends on it (or at
// the end of its 64 KiB) scrambles as it does inside the whole.
constexpr uint64_t kPeriod = 64;
constexpr uint64_t kPiece = 65536;

bool find_good_blocks(FlashStored* s, uint32_t size) {
  s->good.clear();
  for (uint32_t at = 0; s->erasesize != 0 && at + s->erasesize <= size; at += s->erasesize) {
    const loff_t offset = at;
    const int bad = mtd_platform_get_bad_block(s->device, &offset);
    if (bad < 0) return false;
    if (bad == 0) s->good.push_back(at);
  }
  s->good_known = true;
  return true;
}

// n bytes of the decoded data from offset, as the writer placed them.
bool read_data(FlashStored* s, uint64_t offset, uint8_t* out, size_t n) {
  if (s->output >= 0) return bk_pread_all(s->output, out, n, offset);
  if (s->kind != MTD_KIND_NAND) {
    if (mtd_platform_lseek(s->device, off_t(offset), SEEK_SET) < 0) return false;
    for (size_t done = 0; done < n;) {
      const ssize_t got = mtd_platform_read(s->device, out + done, n - done);
      if (got <= 0) return false;
      done += size_t(got);
    }
    return true;
  }
  if (!s->good_known) {
    uint32_t size = 0, erasesize = 0, writesize = 0, oobsize = 0;
    if (mtd_get_info(s->device, &size, &erasesize, &writesize, &oobsize) == MTD_KIND_UNKNOWN) return false;
    if (!find_good_blocks(s, size)) return false;
  }
  while (n > 0) {
    const uint64_t block = offset / s->erasesize;
    if (block >= s->good.size()) return false;
    const uint64_t within = offset % s->erasesize;
    const size_t take = size_t(std::min<uint64_t>(n, s->erasesize - within));
    if (mtd_platform_lseek(s->device, off_t(s->good[block] + within), SEEK_SET) < 0) return false;
    for (size_t done = 0; done < take;) {
      const ssize_t got = mtd_platform_read(s->device, out + done, take - done);
      if (got <= 0) return false;
      done += size_t(got);
    }
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

}  // namespace

bool flash_stored_possible(uint32_t type, uint32_t cypher) {
  if (type != ROM_BLK_TYPE_NAND_RAW && type != ROM_BLK_TYPE_NOR_RAW) return false;
  const RomCypherInfo* info = format_cypher_type(cypher);
  return info != nullptr && (info->stored == ROM_STORED_AS_IS || info->stored == ROM_STORED_CYPHER3 ||
                             info->stored == ROM_STORED_CYPHER4);
}

bool flash_stored_read(FlashStored* s, uint64_t offset, uint8_t* out, size_t n) {
  if (!flash_stored_possible(s->type, s->cypher) || offset > s->length || n > s->length - offset) return false;
  const RomStoredForm form = format_cypher_type(s->cypher)->stored;
  if (form == ROM_STORED_AS_IS) return read_data(s, offset, out, n);
  const ChunkTransform encode = codec_scramble_encoder(form);
  if (s->scratch.size() < kPiece) s->scratch.resize(kPiece);
  uint8_t* span = s->scratch.data();
  while (n > 0) {
    // The piece of the payload's 64 KiB this range begins in, from the
    // period before it to the period after it (or the 64 KiB's end).
    const uint64_t piece_end = std::min<uint64_t>((offset / kPiece + 1) * kPiece, s->length);
    const uint64_t from = offset / kPeriod * kPeriod;
    const uint64_t to = std::min<uint64_t>((std::min<uint64_t>(offset + n, piece_end) + kPeriod - 1) / kPeriod * kPeriod,
                                           piece_end);
    if (!read_data(s, from, span, size_t(to - from))) return false;
    encode(span, int32_t(to - from));
    const size_t take = size_t(std::min<uint64_t>(n, to - offset));
    std::memcpy(out, span + (offset - from), take);
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}
