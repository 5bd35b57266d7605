// SPDX-License-Identifier: Apache-2.0
#include "format/format.h"

#include <cstring>

#include "format/vocab.h"

namespace {

// Field offsets of the ROM header.
enum : size_t {
  kRomFormat = 12, kRomFlags = 16, kRomLength = 20, kRomVerify = 24, kRomBlocks = 28,
  kRomDevId = 32, kRomDevName = 36, kRomOemName = 52, kRomVersion = 68,
};
// Field offsets of the block header.
enum : size_t {
  kBlkFormat = 12, kBlkFlags = 16, kBlkLength = 20, kBlkTotal = 24, kBlkVerify = 28,
  kBlkType = 32, kBlkId = 36, kBlkName = 40, kBlkVersion = 56, kBlkCypher = 80, kBlkDataType = 84,
};

}  // namespace

void format_decode_rom_header(const uint8_t* b, RomHeader* h) {
  h->magic = format_get_be32(b + ROM_OFF_MAGIC);
  h->hsize = format_get_be32(b + ROM_OFF_HSIZE);
  h->hcrc = format_get_be32(b + ROM_OFF_HCRC);
  h->format = format_get_be32(b + kRomFormat);
  h->flags = format_get_be32(b + kRomFlags);
  h->length = format_get_be32(b + kRomLength);
  h->verify = format_get_be32(b + kRomVerify);
  h->blocks = format_get_be32(b + kRomBlocks);
  h->dev_id = format_get_be32(b + kRomDevId);
  std::memcpy(h->dev_name, b + kRomDevName, ROM_DEV_NAME_SIZE);
  std::memcpy(h->oem_name, b + kRomOemName, ROM_OEM_NAME_SIZE);
  std::memcpy(h->version, b + kRomVersion, ROM_VERSION_SIZE);
}

void format_encode_rom_header(const RomHeader& h, uint8_t* b) {
  std::memset(b, 0, ROM_HEADER_SIZE);
  format_put_be32(b + ROM_OFF_MAGIC, h.magic);
  format_put_be32(b + ROM_OFF_HSIZE, h.hsize);
  format_put_be32(b + ROM_OFF_HCRC, h.hcrc);
  format_put_be32(b + kRomFormat, h.format);
  format_put_be32(b + kRomFlags, h.flags);
  format_put_be32(b + kRomLength, h.length);
  format_put_be32(b + kRomVerify, h.verify);
  format_put_be32(b + kRomBlocks, h.blocks);
  format_put_be32(b + kRomDevId, h.dev_id);
  std::memcpy(b + kRomDevName, h.dev_name, ROM_DEV_NAME_SIZE);
  std::memcpy(b + kRomOemName, h.oem_name, ROM_OEM_NAME_SIZE);
  std::memcpy(b + kRomVersion, h.version, ROM_VERSION_SIZE);
}

void format_decode_block_header(const uint8_t* b, BlockHeader* h) {
  h->magic = format_get_be32(b + ROM_OFF_MAGIC);
  h->hsize = format_get_be32(b + ROM_OFF_HSIZE);
  h->hcrc = format_get_be32(b + ROM_OFF_HCRC);
  h->format = format_get_be32(b + kBlkFormat);
  h->flags = format_get_be32(b + kBlkFlags);
  h->length = format_get_be32(b + kBlkLength);
  h->total = format_get_be32(b + kBlkTotal);
  h->verify = format_get_be32(b + kBlkVerify);
  h->type = format_get_be32(b + kBlkType);
  h->id = static_cast<int32_t>(format_get_be32(b + kBlkId));
  std::memcpy(h->name, b + kBlkName, ROM_BLK_NAME_SIZE);
  std::memcpy(h->version, b + kBlkVersion, ROM_BLK_VERSION_SIZE);
  h->cypher = format_get_be32(b + kBlkCypher);
  h->data_type = format_get_be32(b + kBlkDataType);
}

void format_encode_block_header(const BlockHeader& h, uint8_t* b) {
  std::memset(b, 0, ROM_HEADER_SIZE);
  format_put_be32(b + ROM_OFF_MAGIC, h.magic);
  format_put_be32(b + ROM_OFF_HSIZE, h.hsize);
  format_put_be32(b + ROM_OFF_HCRC, h.hcrc);
  format_put_be32(b + kBlkFormat, h.format);
  format_put_be32(b + kBlkFlags, h.flags);
  format_put_be32(b + kBlkLength, h.length);
  format_put_be32(b + kBlkTotal, h.total);
  format_put_be32(b + kBlkVerify, h.verify);
  format_put_be32(b + kBlkType, h.type);
  format_put_be32(b + kBlkId, static_cast<uint32_t>(h.id));
  std::memcpy(b + kBlkName, h.name, ROM_BLK_NAME_SIZE);
  std::memcpy(b + kBlkVersion, h.version, ROM_BLK_VERSION_SIZE);
  format_put_be32(b + kBlkCypher, h.cypher);
  format_put_be32(b + kBlkDataType, h.data_type);
}

RomText format_text(const char* field, size_t width) {
  RomText t{};
  if (width > sizeof t.text - 1) width = sizeof t.text - 1;
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  std::memcpy(t.text, field, n);
  t.text[n] = '\0';
  return t;
}

namespace {

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

RomShownText format_shown_text(const char* field, size_t width) {
  static const char kHex[] = "0123456789abcdef";
  const RomText plain = format_text(field, width);
  RomShownText t{};
  char* out = t.text;
  for (const char* p = plain.text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (printable(c)) {
      *out++ = *p;
      continue;
    }
    *out++ = '\\';
    *out++ = 'x';
    *out++ = kHex[c >> 4];
    *out++ = kHex[c & 0xf];
  }
  *out = '\0';
  return t;
}

RomText format_file_name_text(const char* field, size_t width) {
  RomText t = format_text(field, width);
  for (char* p = t.text; *p != '\0'; ++p)
    if (*p == '/' || !printable(static_cast<unsigned char>(*p))) *p = '_';
  return t;
}

const char* format_block_type_name(uint32_t type) {
  const RomBlockTypeInfo* row = format_block_type(type);
  return row != nullptr ? row->name : "unknown";
}

const char* format_cypher_type_name(uint32_t cypher) {
  const RomCypherInfo* row = format_cypher_type(cypher);
  return row != nullptr ? row->name : "invalid";
}

const char* format_data_type_name(uint32_t data_type) {
  const RomDataTypeInfo* row = format_data_type(data_type);
  return row != nullptr ? row->name : "invalid";
}

bool format_block_total(uint32_t hsize, uint32_t length, uint32_t* total) {
  uint64_t t = uint64_t(hsize) + ((uint64_t(length) + ROM_BLK_ALIGN - 1) / ROM_BLK_ALIGN) * ROM_BLK_ALIGN;
  if (t > 0xFFFFFFFFu) return false;
  *total = static_cast<uint32_t>(t);
  return true;
}
