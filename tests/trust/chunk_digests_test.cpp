// SPDX-License-Identifier: Apache-2.0
// The chunk digests recorded while an image is hashed: every chunk for a
// mode that reads payloads, only the chunks of the walk's headers for show
// info (a header may straddle two chunks); the companion written from them
// reads back the same.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "common/unique_fd.h"
#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"
#include "trust/companion.h"
#include "trust/minisign_hash.h"

namespace {

// Block 1's header starts 64 bytes before the end of chunk 0 and ends in
// chunk 1; block 2's lies in chunk 4; chunks 2 and 3 hold payload only.
constexpr uint32_t kPayload0 = 65536 - 64 - 256;
constexpr uint64_t kHeader1 = 65536 - 64;
constexpr uint64_t kHeader2 = kHeader1 + 128 + 200000;

std::vector<uint8_t> three_block_image() {
  return rom_build_image(ImageRom{}, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "a", pattern_bytes(kPayload0, 1)),
                                      image_block(2, ROM_BLK_TYPE_NAND_RAW, "b", pattern_bytes(200000, 2)),
                                      image_block(3, ROM_BLK_TYPE_NAND_RAW, "c", pattern_bytes(10, 3))});
}

TEST(ChunkDigests, ShowInfoRecordsTheChunksOfTheWalksHeadersOnly) {
  TempDir dir;
  const std::vector<uint8_t> image = three_block_image();
  ASSERT_EQ(format_get_be32(image.data() + kHeader1), ROM_BLK_MAGIC);
  ASSERT_EQ(format_get_be32(image.data() + kHeader2), ROM_BLK_MAGIC);
  ASSERT_TRUE(rom_write_file(dir.file("image.rom"), image));
  UniqueFd fd(::open(dir.file("image.rom").c_str(), O_RDONLY));
  uint8_t hash[MINISIGN_HASH_BYTES];

  ChunkDigests all, headers;
  ASSERT_EQ(minisign_hash_fd(fd.get(), image.size(), hash, &all), BK_OK);
  ASSERT_EQ(minisign_hash_fd(fd.get(), image.size(), hash, &headers, true), BK_OK);
  EXPECT_TRUE(all.recorded.empty());
  EXPECT_EQ(headers.recorded, (std::vector<uint8_t>{1, 1, 0, 0, 1}));
  for (uint64_t i = 0; i < trust_chunk_count(image.size()); ++i) {
    const uint8_t* chunk = image.data() + i * TRUST_CHUNK_SIZE;
    const uint32_t length = trust_chunk_length(image.size(), i);
    EXPECT_TRUE(trust_chunk_matches(all, i, chunk, length)) << i;
    EXPECT_EQ(trust_chunk_matches(headers, i, chunk, length), headers.recorded[i] != 0) << i;
    // A chunk that differs by one byte matches neither record.
    std::vector<uint8_t> changed(chunk, chunk + length);
    changed[length / 2] ^= 0x10;
    EXPECT_FALSE(trust_chunk_matches(all, i, changed.data(), length)) << i;
    // Nor does one cut short.
    EXPECT_FALSE(trust_chunk_matches(all, i, chunk, length - 1)) << i;
  }

  // The headers mkrom puts into the companion are those same ones, and the
  // companion reads back as written.
  Companion c;
  c.chunks = all;
  ASSERT_EQ(trust_collect_headers(fd.get(), image.size(), &c.headers), BK_OK);
  ASSERT_EQ(c.headers.size(), 3u);
  EXPECT_EQ(c.headers[0].position, 128u);
  EXPECT_EQ(c.headers[1].position, kHeader1);
  EXPECT_EQ(c.headers[2].position, kHeader2);
  const std::vector<uint8_t> bytes = trust_companion_bytes(c);
  Companion back;
  ASSERT_EQ(trust_parse_companion(bytes.data(), bytes.size(), &back), nullptr);
  EXPECT_EQ(back.chunks.digests, all.digests);
  EXPECT_EQ(back.chunks.image_size, image.size());
  EXPECT_EQ(std::memcmp(back.headers[1].bytes, image.data() + kHeader1, 128), 0);
}

TEST(Companion, RefusesWhatMkromDoesNotWrite) {
  Companion c;
  c.chunks.image_size = 70000;
  c.chunks.digests.assign(2 * TRUST_CHUNK_DIGEST_BYTES, 7);
  c.headers.push_back(CompanionHeader{128, {}});
  c.headers.push_back(CompanionHeader{1000, {}});
  const std::vector<uint8_t> good = trust_companion_bytes(c);
  Companion out;
  ASSERT_EQ(trust_parse_companion(good.data(), good.size(), &out), nullptr);
  struct Case {
    const char* why;
    size_t offset;  // of a byte to change, or SIZE_MAX to cut the last byte
    uint8_t value;
  } const cases[] = {
      {"not a chunk list", 0, 'X'},
      {"unknown format", 11, 2},
      {"chunk size is not 65536", 13, 0},
      {"image size too large", 19, 0x01},  // 2^40 + 70000
      {"digest size is not 32", 27, 64},
      {"wrong length", 31, 3},  // three headers announced, two present
      {"wrong length", SIZE_MAX, 0},
      {"headers out of order or outside the image", 32 + 64 + 136 + 4, 0x01},  // the second header past the end
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> bad = good;
    if (k.offset == SIZE_MAX) {
      bad.pop_back();
    } else {
      bad[k.offset] = k.value;
    }
    EXPECT_STREQ(trust_parse_companion(bad.data(), bad.size(), &out), k.why) << k.offset;
  }
}

// The size and the header positions are 64-bit fields: an image of 2 GiB
// or more (up to the 4 GiB a companion covers) must read back as the size
// it is, with each field's bytes big-endian as the layout says. The
// companion is written from a record of that size, so no image of that size
// is needed.
TEST(Companion, SizesOf2GiBAndMoreAreWrittenAndReadWhole) {
  for (const uint64_t size : {uint64_t(1) << 31, (uint64_t(1) << 31) + 70000, (uint64_t(1) << 32) - 1,
                              uint64_t(1) << 32}) {
    SCOPED_TRACE(size);
    Companion c;
    c.chunks.image_size = size;
    c.chunks.digests = pattern_bytes(trust_chunk_count(size) * TRUST_CHUNK_DIGEST_BYTES, 6);
    CompanionHeader last{size - 200, {}};
    last.bytes[0] = 0x5A;
    c.headers.push_back(CompanionHeader{128, {}});
    c.headers.push_back(last);
    const std::vector<uint8_t> bytes = trust_companion_bytes(c);
    const size_t digest_bytes = c.chunks.digests.size();
    ASSERT_EQ(bytes.size(), 32 + digest_bytes + 2 * (8 + TRUST_COMPANION_HEADER_BYTES));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(bytes[16 + i], uint8_t(size >> (56 - 8 * i))) << "size byte " << i;
      EXPECT_EQ(bytes[32 + digest_bytes + 136 + i], uint8_t(last.position >> (56 - 8 * i))) << "position byte " << i;
    }
    Companion back;
    ASSERT_EQ(trust_parse_companion(bytes.data(), bytes.size(), &back), nullptr);
    EXPECT_EQ(back.chunks.image_size, size);
    EXPECT_EQ(back.chunks.digests, c.chunks.digests);
    ASSERT_EQ(back.headers.size(), 2u);
    EXPECT_EQ(back.headers[1].position, last.position);
    EXPECT_EQ(back.headers[1].bytes[0], 0x5A);
  }
}

}  // namespace

namespace {

// The trusted comment names the companion by its digest, in the field that
// trust_companion_field writes; only that spelling names it (a comment
// read another way would vouch for another file).
TEST(CompanionField, OnlyTheFieldAsWrittenNamesTheCompanion) {
  const std::vector<uint8_t> companion = pattern_bytes(300, 4);
  const std::string field = trust_companion_field(companion);
  uint8_t want[TRUST_CHUNK_DIGEST_BYTES];
  trust_chunk_digest(companion.data(), companion.size(), want);
  std::string upper = field;
  for (size_t i = std::strlen(TRUST_COMMENT_CHUNKS_FIELD); i < upper.size(); ++i) upper[i] = char(toupper(upper[i]));
  std::string not_hex = field;
  not_hex.back() = 'g';
  struct Case {
    std::string comment;
    bool named;
  } const cases[] = {
      {field, true},
      {"timestamp:1\t" + field + "\tfile:a.rom", true},
      {"timestamp:1\t" + field, true},
      {upper, false},
      {field.substr(0, field.size() - 1), false},
      {field + "0", false},
      {not_hex, false},
      {"x" + field, false},  // not at the start of a field
      {"timestamp:1", false},
  };
  for (const Case& c : cases) {
    uint8_t digest[TRUST_CHUNK_DIGEST_BYTES] = {};
    EXPECT_EQ(trust_comment_companion(c.comment, digest), c.named) << c.comment;
    if (c.named) {
      EXPECT_EQ(std::memcmp(digest, want, sizeof want), 0) << c.comment;
    }
  }
}

}  // namespace
