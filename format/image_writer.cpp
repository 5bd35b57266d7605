// SPDX-License-Identifier: Apache-2.0
#include "format/image_writer.h"

#include <cstring>

#include "format/checksum.h"
#include "format/header_crc.h"

namespace {

// Checksums need a 4-byte-aligned address; payload pieces handed in by
// callers may sit anywhere, so they pass through this staging buffer.
constexpr uint32_t kStageSize = 65536;

uint32_t sealed_hcrc(const uint8_t* encoded, uint32_t hsize) {
  HeaderBuffer b{};
  std::memcpy(b.bytes, encoded, ROM_HEADER_SIZE);
  return format_header_crc(&b, hsize);
}

}  // namespace

RomVerifyState format_verify_begin(uint32_t flags) {
  uint32_t kind = flags & ROM_FLAG_CHECK_MASK;
  return RomVerifyState{kind, kind == ROM_FLAG_CRC || kind == ROM_FLAG_CHECKSUM ? 0u : 0xFFFFFFFFu};
}

void format_verify_update(RomVerifyState* s, const uint8_t* data, uint32_t length) {
  if (s->check_kind != ROM_FLAG_CRC && s->check_kind != ROM_FLAG_CHECKSUM) return;
  alignas(8) static uint8_t stage[kStageSize];
  while (length > 0) {
    uint32_t n = length < kStageSize ? length : kStageSize;
    const uint8_t* p = data;
    if ((reinterpret_cast<uintptr_t>(data) & 3u) != 0) {
      std::memcpy(stage, data, n);
      p = stage;
    }
    s->value = s->check_kind == ROM_FLAG_CRC ? crc32(s->value, p, n) : sum32(s->value, p, n);
    data += n;
    length -= n;
  }
}

uint32_t format_verify_end(const RomVerifyState& s) { return s.value; }

bool format_seal_block_header(BlockHeader* h, uint8_t out[ROM_HEADER_SIZE], uint32_t gap) {
  h->magic = ROM_BLK_MAGIC;
  h->format = ROM_FORMAT_BLOCK;
  if (h->hsize == 0) h->hsize = ROM_HEADER_SIZE;
  if (!format_block_total(h->hsize, h->length, &h->total)) return false;
  if (gap > UINT32_MAX - h->total) return false;
  h->total += gap;
  h->hcrc = 0;
  format_encode_block_header(*h, out);
  h->hcrc = sealed_hcrc(out, h->hsize);
  format_put_be32(out + ROM_OFF_HCRC, h->hcrc);
  return true;
}

void format_seal_rom_header(RomHeader* h, uint8_t out[ROM_HEADER_SIZE]) {
  h->magic = ROM_MAGIC;
  h->format = ROM_FORMAT_ROM;
  if (h->hsize == 0) h->hsize = ROM_HEADER_SIZE;
  h->verify = 0xFFFFFFFFu;
  h->hcrc = 0;
  format_encode_rom_header(*h, out);
  h->hcrc = sealed_hcrc(out, h->hsize);
  format_put_be32(out + ROM_OFF_HCRC, h->hcrc);
}

bool format_set_text(char* field, size_t width, const std::string& text) {
  if (text.size() > width || text.find('\0') != std::string::npos) return false;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
  return true;
}
