// SPDX-License-Identifier: Apache-2.0
// On-disk format of ROM images and block files: the two 128-byte headers,
// their enumerations and display names, and explicit big-endian access.
//
// Headers are decoded from and encoded into byte arrays field by field; no
// struct is ever laid over a buffer, so the code is right on big-endian
// devices and independent of the compiler's struct layout.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t ROM_MAGIC = 0xAD24EC0Bu;
inline constexpr uint32_t ROM_BLK_MAGIC = 0xEB9F56C9u;
inline constexpr uint32_t ROM_HEADER_SIZE = 128;
inline constexpr uint32_t ROM_BLK_HSIZE_MAX = 144;
inline constexpr uint32_t ROM_BLK_ALIGN = 16;
inline constexpr uint32_t ROM_FORMAT_ROM = 2;
inline constexpr uint32_t ROM_FORMAT_BLOCK = 1;

// Text field widths.
inline constexpr size_t ROM_DEV_NAME_SIZE = 16;
inline constexpr size_t ROM_OEM_NAME_SIZE = 16;
inline constexpr size_t ROM_VERSION_SIZE = 24;
inline constexpr size_t ROM_BLK_NAME_SIZE = 16;
inline constexpr size_t ROM_BLK_VERSION_SIZE = 24;

// Byte offsets of the fields shared by both headers.
inline constexpr size_t ROM_OFF_MAGIC = 0;
inline constexpr size_t ROM_OFF_HSIZE = 4;
inline constexpr size_t ROM_OFF_HCRC = 8;

enum RomFlags : uint32_t {
  ROM_FLAG_FORCE = 0x00000001u,
  ROM_FLAG_TOOL = 0x00000002u,
  ROM_FLAG_CHECK_MASK = 0x0000FF00u,
  ROM_FLAG_CRC = 0x00000100u,
  ROM_FLAG_CHECKSUM = 0x00000200u,
};

enum RomBlockType : uint32_t {
  ROM_BLK_TYPE_NONE = 0,
  ROM_BLK_TYPE_BIN = 1,
  ROM_BLK_TYPE_TOOL = 2,
  ROM_BLK_TYPE_FILE = 3,
  ROM_BLK_TYPE_NAND_RAW = 4,
  ROM_BLK_TYPE_NAND_OOB = 5,
  ROM_BLK_TYPE_NOR_RAW = 6,
  ROM_BLK_TYPE_SCRIPT = 7,
  ROM_BLK_TYPE_EXECUTE = 8,
  // UBI on raw NAND. Far above the first nine, so that 9 to 31 stay free
  // for kinds of the same family; every burnkit before these rows refuses
  // both as types outside its table, and so never writes a UBI image raw.
  ROM_BLK_TYPE_UBI = 32,         // a whole UBI image (ubinize's output) for a partition
  ROM_BLK_TYPE_UBI_VOLUME = 33,  // the contents of one volume of an attached UBI device
};

enum RomCypherType : uint32_t {
  ROM_BLK_CT_NONE = 0,
  ROM_BLK_CT_CYPHER1 = 1,
  ROM_BLK_CT_CYPHER2 = 2,
  ROM_BLK_CT_CYPHER3 = 3,
  ROM_BLK_CT_CYPHER4 = 4,
  ROM_BLK_CT_AES = 128,
  ROM_BLK_CT_DES = 129,
};

enum RomDataType : uint32_t {
  ROM_BLK_DATA_RAW = 0,
  ROM_BLK_DATA_FILE = 2,
};

// A text field as stored: exactly its width, zero padded, not necessarily
// terminated. format_text() turns it into a terminated copy for display.
struct RomHeader {
  uint32_t magic;
  uint32_t hsize;
  uint32_t hcrc;
  uint32_t format;
  uint32_t flags;
  uint32_t length;
  uint32_t verify;
  uint32_t blocks;
  uint32_t dev_id;
  char dev_name[ROM_DEV_NAME_SIZE];
  char oem_name[ROM_OEM_NAME_SIZE];
  char version[ROM_VERSION_SIZE];
};

struct BlockHeader {
  uint32_t magic;
  uint32_t hsize;
  uint32_t hcrc;
  uint32_t format;
  uint32_t flags;
  uint32_t length;
  uint32_t total;
  uint32_t verify;
  uint32_t type;
  int32_t id;
  char name[ROM_BLK_NAME_SIZE];
  char version[ROM_BLK_VERSION_SIZE];
  uint32_t cypher;
  uint32_t data_type;
};

// Big-endian words in byte arrays.
inline uint32_t format_get_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void format_put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Decoding reads exactly ROM_HEADER_SIZE bytes; encoding writes exactly
// ROM_HEADER_SIZE bytes with the reserved area zero.
void format_decode_rom_header(const uint8_t* bytes, RomHeader* out);
void format_encode_rom_header(const RomHeader& in, uint8_t* bytes);
void format_decode_block_header(const uint8_t* bytes, BlockHeader* out);
void format_encode_block_header(const BlockHeader& in, uint8_t* bytes);

// A terminated copy of a fixed-width text field: up to its first zero byte,
// never beyond its width.
struct RomText {
  char text[ROM_VERSION_SIZE + 1];
};
RomText format_text(const char* field, size_t width);

// A text field as every listing shows it: printable ASCII as it is, every
// other byte (below 0x20, 0x7f and above) as \xNN. Texts come from the
// image, and a name holding an escape sequence or a line end would
// otherwise move the cursor, rewrite lines already shown or forge new ones.
struct RomShownText {
  char text[4 * ROM_VERSION_SIZE + 1];
};
RomShownText format_shown_text(const char* field, size_t width);

// A text field as part of a file name: "/" and every byte outside printable
// ASCII become "_", so the file stays in its directory and its name shows
// the same in every listing.
RomText format_file_name_text(const char* field, size_t width);

// Display names, from the tables of format/vocab.h.
const char* format_block_type_name(uint32_t type);    // "unknown" outside the table
const char* format_cypher_type_name(uint32_t cypher); // "invalid" outside the table
const char* format_data_type_name(uint32_t data_type); // "invalid" outside the table

// Stored size of a block: hsize plus length rounded up to ROM_BLK_ALIGN.
// Returns false when the result does not fit 32 bits.
bool format_block_total(uint32_t hsize, uint32_t length, uint32_t* total);
