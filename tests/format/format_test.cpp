// SPDX-License-Identifier: Apache-2.0
#include "format/format.h"

#include <gtest/gtest.h>

#include <cstring>

#include "format/checksum.h"
#include "format/header_crc.h"
#include "format/vocab.h"
#include "tests/support/image_builder.h"

// The CRC-32 oracle of this suite (zlib, or a bit-by-bit model where zlib
// is not at hand).
uint32_t zlib_crc32(uint32_t seed, const uint8_t* data, size_t length);

namespace {

TEST(Format, BlockHeaderBytesAreBigEndianAtTheirOffsets) {
  BlockHeader h{};
  h.magic = ROM_BLK_MAGIC;
  h.hsize = 128;
  h.flags = 0x0100;
  h.length = 0x01020304;
  h.id = -2;
  std::memcpy(h.name, "0123456789abcdef", 16);  // fills the field, no terminator
  h.cypher = ROM_BLK_CT_AES;
  uint8_t b[ROM_HEADER_SIZE];
  format_encode_block_header(h, b);
  const uint8_t magic[] = {0xEB, 0x9F, 0x56, 0xC9};
  EXPECT_EQ(0, std::memcmp(b, magic, 4));
  EXPECT_EQ(b[20], 0x01);
  EXPECT_EQ(b[23], 0x04);
  EXPECT_EQ(b[36], 0xFF);
  EXPECT_EQ(b[39], 0xFE);
  EXPECT_EQ(b[83], 0x80);
  for (size_t i = 88; i < ROM_HEADER_SIZE; ++i) EXPECT_EQ(b[i], 0) << i;

  BlockHeader back{};
  format_decode_block_header(b, &back);
  EXPECT_EQ(back.length, 0x01020304u);
  EXPECT_EQ(back.id, -2);
  EXPECT_EQ(back.cypher, ROM_BLK_CT_AES);
  EXPECT_STREQ(format_text(back.name, sizeof back.name).text, "0123456789abcdef");
}

TEST(Format, RomHeaderStartsWithItsMagicBytes) {
  RomHeader h{};
  std::strcpy(h.version, "v2");
  uint8_t b[ROM_HEADER_SIZE];
  format_seal_rom_header(&h, b);
  const uint8_t magic[] = {0xAD, 0x24, 0xEC, 0x0B};
  EXPECT_EQ(0, std::memcmp(b, magic, 4));
  RomHeader back{};
  format_decode_rom_header(b, &back);
  EXPECT_EQ(back.hsize, 128u);
  EXPECT_EQ(back.format, 2u);
  EXPECT_EQ(back.verify, 0xFFFFFFFFu);
  EXPECT_STREQ(format_text(back.version, sizeof back.version).text, "v2");
}

TEST(Format, TotalRoundsPayloadToSixteen) {
  struct Case { uint32_t length, total; } const cases[] = {
      {0, 128}, {1, 144}, {16, 144}, {17, 160}, {100, 240}, {65536, 65664}};
  for (const Case& c : cases) {
    uint32_t total = 0;
    ASSERT_TRUE(format_block_total(128, c.length, &total));
    EXPECT_EQ(total, c.total) << c.length;
  }
  uint32_t total;
  EXPECT_FALSE(format_block_total(128, 0xFFFFFFF0u, &total));
}

TEST(Format, ValuesOutsideTheTablesShowAsUnknownOrInvalid) {
  EXPECT_STREQ(format_block_type_name(6), "nor-raw");
  EXPECT_STREQ(format_block_type_name(9), "unknown");
  EXPECT_STREQ(format_block_type_name(31), "unknown");
  EXPECT_STREQ(format_block_type_name(32), "ubi");
  EXPECT_STREQ(format_block_type_name(33), "ubi-volume");
  EXPECT_STREQ(format_block_type_name(34), "unknown");
  EXPECT_STREQ(format_cypher_type_name(129), "DES");
  EXPECT_STREQ(format_cypher_type_name(5), "invalid");
  EXPECT_STREQ(format_data_type_name(2), "file");
  EXPECT_STREQ(format_data_type_name(1), "invalid");
}

TEST(HeaderCrc, CoversHsizeBytesWithTheFieldAtZero) {
  ImageBlock blk;
  blk.payload = {1, 2, 3};
  std::vector<uint8_t> bytes = rom_build_block(blk);
  HeaderBuffer b{};
  std::memcpy(b.bytes, bytes.data(), ROM_HEADER_SIZE);
  const uint32_t stored = format_get_be32(b.bytes + ROM_OFF_HCRC);
  // The stored value against an independent CRC-32 of the header with its
  // hcrc field zeroed.
  uint8_t zeroed[ROM_HEADER_SIZE];
  std::memcpy(zeroed, bytes.data(), ROM_HEADER_SIZE);
  std::memset(zeroed + ROM_OFF_HCRC, 0, 4);
  EXPECT_EQ(stored, zlib_crc32(0, zeroed, ROM_HEADER_SIZE));
  EXPECT_EQ(format_header_crc(&b, 128), stored);
  for (size_t i : {0u, 7u, 12u, 40u, 127u}) {
    HeaderBuffer changed{};
    std::memcpy(changed.bytes, bytes.data(), ROM_HEADER_SIZE);
    changed.bytes[i] ^= 0x10;
    EXPECT_NE(format_header_crc(&changed, 128), stored) << "byte " << i;
  }
}

TEST(ImageWriter, PadsPayloadWithZerosAndComputesVerify) {
  ImageBlock blk;
  blk.payload = std::vector<uint8_t>(17, 0xAA);
  blk.flags = ROM_FLAG_CHECKSUM;
  std::vector<uint8_t> bytes = rom_build_block(blk);
  ASSERT_EQ(bytes.size(), 160u);
  for (size_t i = 145; i < 160; ++i) EXPECT_EQ(bytes[i], 0) << i;
  BlockHeader h{};
  format_decode_block_header(bytes.data(), &h);
  EXPECT_EQ(h.total, 160u);
  EXPECT_EQ(h.verify, 17u * 0xAA);
  blk.flags = 0;
  format_decode_block_header(rom_build_block(blk).data(), &h);
  EXPECT_EQ(h.verify, 0xFFFFFFFFu);
}

}  // namespace

// One lookup serves both command lines; each program's spellings, and the
// words the other takes but it does not.
TEST(Vocabulary, WordsNameTheirRowsForEachProgram) {
  struct Case {
    const char* word;
    RomWordsOf program;
    int64_t cypher;  // -1: no row
    int64_t type;
  };
  const Case cases[] = {
      {"C1", RomWordsOf::kBurnkit, 1, -1},        {"7ZIP", RomWordsOf::kBurnkit, 1, -1},
      {"7zip", RomWordsOf::kMkrom, -1, -1},       {"des", RomWordsOf::kBurnkit, 129, -1},
      {"des", RomWordsOf::kMkrom, 129, -1},       {"SCRIPT", RomWordsOf::kBurnkit, -1, 7},
      {"SCRIPT", RomWordsOf::kMkrom, -1, -1},     {"Exe", RomWordsOf::kBurnkit, -1, 8},
      {"execute", RomWordsOf::kMkrom, -1, 8},     {"execute", RomWordsOf::kBurnkit, -1, -1},
      {"nor", RomWordsOf::kBurnkit, -1, 6},       {"nor-raw", RomWordsOf::kMkrom, -1, 6},
      {"nor-raw", RomWordsOf::kBurnkit, -1, -1},  {"NOR", RomWordsOf::kBurnkit, -1, -1},
  };
  for (const Case& c : cases) {
    const RomCypherInfo* cypher = format_cypher_type_named(c.word, c.program);
    const RomBlockTypeInfo* type = format_block_type_named(c.word, c.program);
    EXPECT_EQ(cypher ? int64_t(cypher->value) : -1, c.cypher) << c.word;
    EXPECT_EQ(type ? int64_t(type->value) : -1, c.type) << c.word;
  }
  ASSERT_NE(format_data_type_named("file"), nullptr);
  EXPECT_EQ(format_data_type_named("file")->value, 2u);
  EXPECT_EQ(format_data_type_named("RAW"), nullptr);
}
