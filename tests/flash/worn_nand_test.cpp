// SPDX-License-Identifier: Apache-2.0
// Worn NAND: an erase block whose erase fails and a page whose program
// fails, as the kernel's simulator makes them. The failed block ends the
// installation with its lines; the partitions installed before it stay.
#include <regex>

#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip
// An erase block holds 128 KiB / 2048 = 64 pages, so page n of the chip lies in erase block n /
// 64.
constexpr uint32_t kPage = 2048;

// Gives the two-digit form used in the read-back message; the mask keeps the value to one byte, so
// the text and its terminator fit the buffer.
std::string hex_byte(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

// Tests make chosen erase blocks or pages of mtd2 fail through worn, install an image with run(),
// and compare the exact output and the bytes on the chip. mtd1 stays healthy and shows what
// happens to blocks around the failing one. Each partition has eight erase blocks.
class WornNandTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    emu_add_partition(1, emu_nand_2048());
    worn = &emu_add_partition(2, emu_nand_2048());
  }

  int run(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  // Points at the mtd2 that SetUp adds. A test that calls emu_reset() has to take a new reference
  // instead of using this one.
  EmuPartition* worn = nullptr;
};

// One failure and the full output it must cause. A weak_block or weak_page of -1 means that kind
// of failure is not set; {image} in out stands where the image's descriptor is printed.
struct WornCase {
  const char* what;
  uint32_t type;
  uint32_t cypher;
  int weak_block;  // erase fails
  int weak_page;   // program fails
  const char* out;
};

// Page 197 is 3 * 64 + 5, the sixth page of erase block 3. The payload covers blocks 0 to 4, so
// both the weak block and the weak page lie inside it.
const WornCase kWornCases[] = {
    {"an erase that fails", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, 3, -1,
     "MTD Erase failure: Input/output error\n"
     "failed to erase mtd,Input/output error,/dev/mtd2\n"},
    {"a page that cannot be programmed", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, -1, 197,
     "failed to write,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "failed to decode by cypher(0)!\n"
     "failed to decode,Input/output error,/dev/mtd2\n"},
    {"its OOB bytes cannot be programmed either", ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE, -1, 197,
     "failed to MEMWRITEOOB,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "failed to decode by cypher(0)!\n"
     "failed to decode,Input/output error,/dev/mtd2\n"},
    {"the same page under an LZMA block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER1, -1, 197,
     "failed to write,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "FileOutStream_Write() failed\n"
     "decode write,but failed,skip\n"
     "failed to Decode file,Input/output error,{image},9\n"
     "failed to decode by cypher(1)!\n"
     "failed to decode,Input/output error,/dev/mtd2\n"},
};

// The image has three blocks: a good one for mtd1, the failing one for mtd2, and ten zero bytes
// for mtd1 again. If the installation went on after the failure, the third would overwrite the
// start of the first, and the last check would see it.
TEST_F(WornNandTest, FailedEraseOrProgramFailsTheBlockAndKeepsTheOnesBefore) {
  const std::vector<uint8_t> first = pattern_bytes(2 * kBlock + 100, 1);
  for (const WornCase& c : kWornCases) {
    SCOPED_TRACE(c.what);
    // The partitions are reused from case to case, so the weak spots of the previous case have to
    // go first.
    worn->weak_blocks.clear();
    worn->weak_pages.clear();
    if (c.weak_block >= 0) worn->weak_blocks[c.weak_block] = 0;
    if (c.weak_page >= 0) worn->weak_pages[c.weak_page] = 0;
    // An OOB payload carries 2048 + 64 = 2112 bytes for each page. Scaling the length by it keeps
    // the payload at five erase blocks, so page 197 is reached in either layout.
    const uint32_t page_length = c.type == ROM_BLK_TYPE_NAND_OOB ? kPage + 64 : kPage;
    const std::vector<uint8_t> second = pattern_bytes(5 * (kBlock / kPage) * page_length, 2);
    const std::vector<uint8_t> stored = c.cypher == ROM_BLK_CT_CYPHER1 ? lzma_payload(second) : second;
    std::string out;
    EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", first), image_block(2, c.type, "rootfs", stored, c.cypher),
                   image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(0, 10))},
                  &out),
              -14);
    // The LZMA adapter names the image by its descriptor.
    EXPECT_EQ(std::regex_replace(out, std::regex("error,0x[0-9a-f]+,"), "error,{image},"), c.out);
    EXPECT_EQ(emu_partition(1)->bytes(0, static_cast<uint32_t>(first.size())), first);
  }
}

}  // namespace

namespace {

// A grave page reads back damaged while the kernel still reports success:
// only a read-back that compares the bytes can see it.
TEST_F(WornNandTest, GravePageIsSeenByTheReadBackOnly) {
  // The damaged page is 2 * 64 + 5 = 133, at 133 * 2048 = 272384 = 0x42800, the offset in the
  // expected line. Reading it flips the lowest bit of its first byte, hence the ^ 1 in the
  // expected value.
  const std::vector<uint8_t> payload = pattern_bytes(3 * kBlock, 4);
  struct Case {
    int32_t readback;
    int result;
    std::string out;
  };
  const Case cases[] = {
      {0, 0, ""},
      {1, -14,
       "read back differs,/dev/mtd2,block rootfs,offset 0x00042800,wrote 0x" + hex_byte(payload[2 * kBlock + 5 * kPage]) +
           ",read 0x" + hex_byte(payload[2 * kBlock + 5 * kPage] ^ 1) +
           "\n"
           "failed to decode by cypher(0)!\n"
           "failed to decode,Input/output error,/dev/mtd2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readback);
    worn->grave_pages.clear();
    worn->grave_pages[2 * (kBlock / kPage) + 5] = 0;
    settings.readback = c.readback;
    std::string out;
    EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload)}, &out), c.result);
    EXPECT_EQ(out, c.out);
    // What was written is on the chip; only its reading is damaged.
    EXPECT_EQ(worn->bytes(0, 3 * kBlock), payload);
  }
}

}  // namespace

namespace {

// --markbad: the worn erase block is marked bad and its data go to the next
// good block; the partition then reads, over its good blocks, as a run on a
// chip with that block bad from the start. Chunk 3 of five is the one that
// meets the worn block 3 of mtd2.
struct MarkBadCase {
  const char* what;
  uint32_t type;
  uint32_t cypher;
  int weak_block;
  int weak_page;
  const char* out;
};

// Erase block 3 starts at 3 * 0x20000 = 0x60000, and its page 5 lies 5 * 0x800 further, at
// 0x62800. In the page-5 cases five pages of the block are already written when the failure comes,
// so the whole chunk has to be written again in block 4, not just the rest.
const MarkBadCase kMarkBadCases[] = {
    {"an erase that fails", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, 3, -1,
     "MTD Erase failure: Input/output error\n"
     "Marked bad block at 0x00060000 after its erase failed\n"
     "Bad block at 60000, from 60000 will be skipped\n"},
    {"a page that cannot be programmed", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, -1, 3 * 64 + 5,
     "Marked bad block at 0x00060000 after a write at 0x00062800 failed; its data go to the next good block\n"},
    {"its OOB bytes cannot be programmed", ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE, -1, 3 * 64 + 5,
     "Marked bad block at 0x00060000 after a write at 0x00062800 failed; its data go to the next good block\n"},
    {"the same page under an LZMA block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER1, -1, 3 * 64 + 5,
     "Marked bad block at 0x00060000 after a write at 0x00062800 failed; its data go to the next good block\n"},
    {"the first page of the block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER3, -1, 3 * 64,
     "Marked bad block at 0x00060000 after a write at 0x00060000 failed; its data go to the next good block\n"},
};

TEST_F(WornNandTest, MarkBadMovesTheWornBlocksDataToTheNextGoodBlock) {
  settings.mark_bad = 1;
  for (const MarkBadCase& c : kMarkBadCases) {
    SCOPED_TRACE(c.what);
    // Bad marks stay on the chip, so each case needs a new one; otherwise block 3 would be skipped
    // from the start and the failure never met. From here on p stands in for worn.
    emu_reset();
    EmuPartition& p = emu_add_partition(2, emu_nand_2048());
    if (c.weak_block >= 0) p.weak_blocks[c.weak_block] = 0;
    if (c.weak_page >= 0) p.weak_pages[c.weak_page] = 0;
    const bool oob = c.type == ROM_BLK_TYPE_NAND_OOB;
    // The payload bytes that fill one erase block: 131072, or 64 * 2112 = 135168 when OOB bytes
    // are stored along with the pages.
    const uint32_t chunk = oob ? 64 * (kPage + 64) : kBlock;
    const std::vector<uint8_t> payload = pattern_bytes(5 * chunk, 5);
    std::vector<uint8_t> stored = payload;
    if (c.cypher == ROM_BLK_CT_CYPHER1) stored = lzma_payload(payload);
    if (c.cypher == ROM_BLK_CT_CYPHER3) stored = scrambled(payload, ROM_BLK_CT_CYPHER3);
    std::string out;
    EXPECT_EQ(run({image_block(2, c.type, "rootfs", stored, c.cypher)}, &out), 0);
    EXPECT_EQ(out, c.out);
    // Exactly one block may be marked; a second mark would mean that good storage was given up.
    EXPECT_EQ(p.bad_blocks, std::set<uint32_t>{3});
    // Chunks 0..2 in blocks 0..2, chunks 3 and 4 in blocks 4 and 5.
    for (uint32_t k = 0; k < 5; ++k) {
      const uint32_t block = k < 3 ? k : k + 1;
      for (uint32_t page = 0; page < 64; ++page) {
        // Source and chip offsets differ: page 5 of chunk 3 comes from 3 * 131072 + 5 * 2048 =
        // 403456 in a plain payload and is read from block 4, at 0x82800. With OOB the source is 3
        // * 135168 + 5 * 2112 = 416064, and only the 2048 data bytes are compared.
        const size_t from = size_t(k) * chunk + size_t(page) * (oob ? kPage + 64 : kPage);
        ASSERT_TRUE(p.bytes(block * kBlock + page * kPage, kPage) ==
                    std::vector<uint8_t>(payload.begin() + from, payload.begin() + from + kPage))
            << "chunk " << k << " page " << page;
      }
    }
    // Five chunks and one skipped block use up blocks 0 to 5, so the last two must still read as
    // erased.
    for (uint32_t block = 6; block < 8; ++block) EXPECT_EQ(p.bytes(block * kBlock, kBlock), bytes_of(0xFF, kBlock));
  }
}

// Page 7 * 64 + 1 = 449 lies at 0xe0800 in the last block. The block is marked bad before the
// search for a replacement finds none, so the mark stays although the installation fails for lack
// of space.
TEST_F(WornNandTest, MarkBadCannotMoveDataPastTheEndOfThePartition) {
  settings.mark_bad = 1;
  // The last block of mtd2 is worn; the payload needs all eight.
  worn->weak_pages[7 * 64 + 1] = 0;
  std::string out;
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(8 * kBlock, 6))}, &out),
            -14);
  EXPECT_EQ(out,
            "Marked bad block at 0x000e0000 after a write at 0x000e0800 failed; its data go to the next good block\n"
            "Data did not fit into device, due to bad blocks\n"
            "failed to mtd write,No space left on device\n"
            "failed to decode by cypher(0)!\n"
            "failed to decode,No space left on device,/dev/mtd2\n");
  EXPECT_EQ(worn->bad_blocks, std::set<uint32_t>{7});
}

// Uses the same worn page as the cases above, with mark_bad left as the fixture has it. The event
// list is checked besides the set of bad blocks, so that a request to mark a block is caught as
// well.
TEST_F(WornNandTest, WithoutMarkBadNothingIsMarked) {
  worn->weak_pages[3 * 64 + 5] = 0;
  std::string out;
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(5 * kBlock, 6))}, &out),
            -14);
  EXPECT_TRUE(worn->bad_blocks.empty());
  for (const EmuEvent& e : worn->events) EXPECT_NE(e.kind, EmuEvent::kSetBadBlock);
}

}  // namespace
