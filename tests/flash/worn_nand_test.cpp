// Worn NAND: an erase block whose erase fails and a page whose program
// fails, as the kernel's simulator makes them. The failed block ends the
// installation with its lines; the partitions installed before it stay.
#include <regex>

#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip
constexpr uint32_t kPage = 2048;

std::string hex_byte(unsigned value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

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
    *out = capture_stdout([&] { result = install_image("image.rom", settings); });
    return result;
  }

  EmuPartition* worn = nullptr;
};

struct WornCase {
  const char* what;
  uint32_t type;
  uint32_t cypher;
  int weak_block;  // erase fails
  int weak_page;   // program fails
  const char* out;
};

const WornCase kWornCases[] = {
    {"an erase that fails", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, 3, -1,
     "MTD Erase failure: Input/output error\n"
     "failed to erase mtd,Input/output error,/dev/mtd2"},
    {"a page that cannot be programmed", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE, -1, 197,
     "failed to write,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "failed to decode by cypher(0)!\n"
     "failed to decode,Input/output error,/dev/mtd2"},
    {"its OOB bytes cannot be programmed either", ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE, -1, 197,
     "failed to MEMWRITEOOB,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "failed to decode by cypher(0)!\n"
     "failed to decode,Input/output error,/dev/mtd2"},
    {"the same page under an LZMA block", ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER1, -1, 197,
     "failed to write,Input/output error\n"
     "failed to mtd write,Input/output error\n"
     "FileOutStream_Write() failed\n"
     "decode write,but failed,skip\n"
     "failed to Decode file,Input/output error,{image},9\n"
     "failed to decode by cypher(1)!\n"
     "failed to decode,Input/output error,/dev/mtd2"},
};

TEST_F(WornNandTest, FailedEraseOrProgramFailsTheBlockAndKeepsTheOnesBefore) {
  const std::vector<uint8_t> first = pattern_bytes(2 * kBlock + 100, 1);
  for (const WornCase& c : kWornCases) {
    SCOPED_TRACE(c.what);
    worn->weak_blocks.clear();
    worn->weak_pages.clear();
    if (c.weak_block >= 0) worn->weak_blocks[c.weak_block] = 0;
    if (c.weak_page >= 0) worn->weak_pages[c.weak_page] = 0;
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
           "failed to decode,Input/output error,/dev/mtd2"},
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
