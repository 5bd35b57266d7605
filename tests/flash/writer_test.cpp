// SPDX-License-Identifier: Apache-2.0
// The NAND and plain writers over the emulated chip.
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "tests/flash/flash_fixture.h"

namespace {

class WriterTest : public FlashTest {
 protected:
  void TearDown() override {
    if (device_ >= 0) mtd_platform_close(device_);
    if (output_ >= 0) mtd_platform_close(output_);
    FlashTest::TearDown();
  }

  // Registers /dev/mtd1 with the geometry, erased, and opens it.
  EmuPartition& device(const EmuGeometry& g) {
    EmuPartition& p = emu_add_partition(1, g);
    p.fill(0xFF);
    device_ = mtd_platform_open("/dev/mtd1", O_RDWR, 0);
    return p;
  }
  int simulation_file() {
    output_ = mtd_platform_open("fake", O_RDWR | O_CREAT | O_TRUNC, 0644);
    return output_;
  }

  int32_t write(FlashWriter writer, const std::vector<uint8_t>& data, uint32_t* offset, int32_t layout,
                int32_t verbose, int output, std::string* out) {
    int32_t result = 1;
    *out = capture_stdout(
        [&] {
          const FlashWriteTo to{device_, output, layout, verbose != 0, false};
          result = writer(to, data.data(), static_cast<int32_t>(data.size()), offset);
        });
    return result;
  }

  int device_ = -1;
  int output_ = -1;
};

// Pages with their OOB areas, every byte telling its page and position.
std::vector<uint8_t> oob_pages(uint32_t pages, uint32_t writesize, uint32_t oobsize) {
  std::vector<uint8_t> v;
  for (uint32_t p = 0; p < pages; ++p) {
    for (uint32_t i = 0; i < writesize; ++i) v.push_back(static_cast<uint8_t>(p * 31 + i));
    for (uint32_t i = 0; i < oobsize; ++i) v.push_back(static_cast<uint8_t>(0x40 + p * 8 + i));
  }
  return v;
}

// What a page's OOB area must hold: the input's bytes in the free regions,
// 0xFF everywhere else.
std::vector<uint8_t> expected_oob(const std::vector<uint8_t>& input_oob, const nand_oobinfo& layout) {
  std::vector<uint8_t> v(input_oob.size(), 0xFF);
  for (const auto& region : layout.oobfree) {
    if (region[1] == 0) break;
    for (uint32_t i = region[0]; i < region[0] + region[1]; ++i) v[i] = input_oob[i];
  }
  return v;
}

TEST_F(WriterTest, OobLayoutPlacesOnlyTheFreeRegionsAndWritesOobBeforeEachPage) {
  const EmuGeometry geometries[] = {emu_nand_2048(), emu_nand_512(), emu_nand_256()};
  for (const EmuGeometry& g : geometries) {
    emu_reset();
    EmuPartition& p = device(g);
    const uint32_t ws = g.writesize, oob = g.oobsize;
    const std::vector<uint8_t> data = oob_pages(3, ws, oob);
    uint32_t offset = 0;
    std::string out;
    EXPECT_EQ(write(mtd_write_nand, data, &offset, FLASH_DATA_OOB, 0, -1, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(offset, 3 * ws);
    for (uint32_t page = 0; page < 3; ++page) {
      const uint8_t* in = data.data() + page * (ws + oob);
      EXPECT_EQ(p.bytes(page * ws, ws), std::vector<uint8_t>(in, in + ws)) << ws << " page " << page;
      EXPECT_EQ(p.page_oob(page), expected_oob(std::vector<uint8_t>(in + ws, in + ws + oob), p.oob_layout))
          << ws << " page " << page;
    }
    EXPECT_EQ(p.page_oob(3), bytes_of(0xFF, oob));
    // Per page: OOB bytes, positioning, data.
    std::vector<EmuEvent::Kind> kinds;
    for (const EmuEvent& e : p.events)
      if (e.kind != EmuEvent::kBadBlockQuery) kinds.push_back(e.kind);
    const std::vector<EmuEvent::Kind> per_page = {EmuEvent::kWriteOob, EmuEvent::kLseek, EmuEvent::kWrite};
    EXPECT_EQ(kinds, concat(concat(per_page, per_page), per_page)) << ws;
    EXPECT_EQ(p.bad_block_queries, std::vector<uint32_t>{0}) << "one query per erase block entered";
    mtd_platform_close(device_);
    device_ = -1;
  }
}

TEST_F(WriterTest, RawLayoutPadsAShortLastPageWithFF) {
  EmuPartition& p = device(emu_nand_2048());
  const std::vector<uint8_t> data = pattern_bytes(5000);
  uint32_t offset = 0;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, data, &offset, FLASH_DATA_RAW, 0, -1, &out), 0);
  EXPECT_EQ(offset, 6144u);
  EXPECT_EQ(p.writes, 3);
  EXPECT_EQ(p.bytes(0, 5000), data);
  EXPECT_EQ(p.bytes(5000, 1144), bytes_of(0xFF, 1144));
  ASSERT_EQ(p.events.back().kind, EmuEvent::kWrite);
  EXPECT_EQ(p.events.back().offset, 4096u);
  EXPECT_EQ(p.events.back().length, 2048u) << "the last page is written whole";
  EXPECT_EQ(p.write_oobs, 0);
}

TEST_F(WriterTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    EmuGeometry geometry;
    size_t length;
    int32_t layout;
    uint32_t offset;
    std::string expected;
  };
  const Case cases[] = {
      {"not whole pages with OOB", emu_nand_2048(), 5000, FLASH_DATA_OOB, 0,
       "buffer not page aligned, bufleft = 5000,pagelen = 2112\n"},
      {"4096/128", emu_nand_4096(), 4096, FLASH_DATA_RAW, 0, "Unknown flash (not normal NAND)\n"},
      {"unknown layout", emu_nand_2048(), 2048, 7, 0, "Unknown data type.\n"},
      {"larger than the room left", emu_nand_2048(), 131072, FLASH_DATA_RAW, 7 * 131072 + 2048,
       "Image 131072 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 1048576 bytes\n"},
      {"larger than the room left, OOB", emu_nand_2048(), 2 * 2112, FLASH_DATA_OOB, 1048576 - 2048,
       "Image 4224 bytes, NAND page 2112 bytes, OOB area 64 bytes, device size 1048576 bytes\n"},
  };
  for (const Case& c : cases) {
    emu_reset();
    EmuPartition& p = device(c.geometry);
    uint32_t offset = c.offset;
    std::string out;
    EXPECT_EQ(write(mtd_write_nand, bytes_of(0x5A, c.length), &offset, c.layout, 0, -1, &out), -1) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    EXPECT_EQ(p.writes + p.write_oobs, 0) << c.what;
    mtd_platform_close(device_);
    device_ = -1;
  }
}

TEST_F(WriterTest, ShortRawTailDoesNotCountInTheSizeTest) {
  EmuPartition& p = device(emu_nand_2048());
  uint32_t offset = 1048576 - 2048;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, bytes_of(0x12, 2048 + 100), &offset, FLASH_DATA_RAW, 0, -1, &out), -1);
  EXPECT_EQ(out, "Data did not fit into device, due to bad blocks\n");
  EXPECT_EQ(offset, 1048576u);
  EXPECT_EQ(p.writes, 1);
}

TEST_F(WriterTest, BadBlockAtTheChunkStartMovesTheChunkToTheNextBlock) {
  EmuPartition& p = device(emu_nand_2048());
  p.bad_blocks = {0};
  const std::vector<uint8_t> chunk = pattern_bytes(131072);
  uint32_t offset = 0;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, chunk, &offset, FLASH_DATA_RAW, 1, -1, &out), 0);
  EXPECT_EQ(out,
            "Writing data to offset 0x00000000:0x00000000,raw\n"
            "Bad block at 0, from 0 will be skipped\n"
            "Writing data to offset 0x00000000:0x00020000,raw\n");
  EXPECT_EQ(offset, 2u * 131072);
  EXPECT_EQ(p.bytes(131072, 131072), chunk);
  EXPECT_EQ(p.bytes(0, 4), bytes_of(0xFF, 4));
}

TEST_F(WriterTest, BadBlockLinesAppearWithoutVerboseToo) {
  EmuPartition& p = device(emu_nand_512());
  p.bad_blocks = {1, 2};
  uint32_t offset = 16384;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, bytes_of(0x77, 512), &offset, FLASH_DATA_RAW, 0, -1, &out), 0);
  EXPECT_EQ(out,
            "Bad block at 4000, from 4000 will be skipped\n"
            "Bad block at 8000, from 8000 will be skipped\n");
  EXPECT_EQ(offset, 3u * 16384 + 512);
}

// Data pushed past the partition's end by a bad last block did not fit:
// that is what the operator is told, and no query goes beyond the end.
TEST_F(WriterTest, BadLastBlockLeavesNoRoomAndSaysSo) {
  EmuPartition& p = device(emu_nand_2048());
  p.bad_blocks = {7};
  uint32_t offset = 7 * 131072;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, bytes_of(0x12, 131072), &offset, FLASH_DATA_RAW, 0, -1, &out), -1);
  EXPECT_EQ(out,
            "Bad block at e0000, from e0000 will be skipped\n"
            "Data did not fit into device, due to bad blocks\n");
  EXPECT_EQ(offset, 7u * 131072) << "a failed write leaves the offset as passed";
  EXPECT_EQ(p.bad_block_queries, (std::vector<uint32_t>{7 * 131072}));
  EXPECT_EQ(p.writes, 0);
}

TEST_F(WriterTest, DataRunningIntoTheEndThroughBadBlocksDoesNotFit) {
  EmuPartition& p = device(emu_nand_2048());
  p.bad_blocks = {6};
  uint32_t offset = 6 * 131072;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, bytes_of(0x12, 2 * 131072), &offset, FLASH_DATA_RAW, 0, -1, &out), -1);
  EXPECT_EQ(out,
            "Bad block at c0000, from c0000 will be skipped\n"
            "Data did not fit into device, due to bad blocks\n");
  EXPECT_EQ(offset, 1048576u);
  EXPECT_EQ(p.writes, 64);
}

TEST_F(WriterTest, SimulationFileGetsPagesInterleavedWithTheirOobAndTheDeviceNothing) {
  EmuPartition& p = device(emu_nand_2048());
  p.fill(EMU_OLD_CONTENT);
  const int fake = simulation_file();
  const std::vector<uint8_t> data = oob_pages(4, 2048, 64);
  uint32_t offset = 0;
  std::string out;
  EXPECT_EQ(write(mtd_write_nand, data, &offset, FLASH_DATA_OOB, 0, fake, &out), 0);
  EXPECT_EQ(offset, 4u * 2048);
  std::vector<uint8_t> expected;
  for (uint32_t page = 0; page < 4; ++page) {
    const uint8_t* in = data.data() + page * 2112;
    expected.insert(expected.end(), in, in + 2048);
    expected = concat(expected, expected_oob(std::vector<uint8_t>(in + 2048, in + 2112), p.oob_layout));
  }
  EXPECT_EQ(read_file_bytes(dir.file("fake")), expected);
  EXPECT_EQ(p.writes + p.write_oobs, 0);
  EXPECT_EQ(p.lseeks, 4) << "the device is still positioned";
  EXPECT_EQ(p.bytes(0, 8), bytes_of(EMU_OLD_CONTENT, 8));
}

TEST_F(WriterTest, NandFailuresReportAndLeaveTheOffset) {
  struct Case {
    const char* what;
    void (*arm)(EmuPartition&);
    int32_t layout;
    bool to_file;
    std::string expected;
    uint64_t device_bytes;  // what reached the device before the failure
  };
  const Case cases[] = {
      {"MEMGETINFO", [](EmuPartition& p) { p.get_info_errno = ENOTTY; }, FLASH_DATA_RAW, false,
       "failed to MEMGETINFO,Inappropriate ioctl for device\n", 0},
      {"MEMGETOOBSEL", [](EmuPartition& p) { p.oob_sel_errno = EINVAL; }, FLASH_DATA_OOB, false,
       "failed to MEMGETOOBSEL,Invalid argument\n", 0},
      {"MEMWRITEOOB", [](EmuPartition& p) { p.write_oob_errno = EIO; }, FLASH_DATA_OOB, false,
       "failed to MEMWRITEOOB,Input/output error\n", 0},
      {"MEMGETBADBLOCK", [](EmuPartition& p) { p.bad_block_errno = EIO; }, FLASH_DATA_RAW, false,
       "failed to MEMGETBADBLOCK,Input/output error\n", 0},
      {"write error", [](EmuPartition& p) { p.write_fault = {1, EIO, 0}; }, FLASH_DATA_RAW, false,
       "failed to write,Input/output error\n", 2048},
      {"short write", [](EmuPartition& p) { p.write_fault = {1, 0, 100}; }, FLASH_DATA_RAW, false,
       "failed to write,No space left on device\n", 2048 + 100},
      {"file write error", [](EmuPartition&) { emu_file_write_fault() = {2, EFBIG, 0}; }, FLASH_DATA_OOB, true,
       "failed to write,File too large\n", 0},
      {"short file write", [](EmuPartition&) { emu_file_write_fault() = {1, 0, 10}; }, FLASH_DATA_OOB, true,
       "failed to write,No space left on device\n", 0},
  };
  for (const Case& c : cases) {
    emu_reset();
    EmuPartition& p = device(emu_nand_2048());
    const int output = c.to_file ? simulation_file() : -1;
    c.arm(p);
    const size_t length = c.layout == FLASH_DATA_OOB ? 3 * 2112 : 3 * 2048;
    uint32_t offset = 2048;
    std::string out;
    EXPECT_EQ(write(mtd_write_nand, bytes_of(0x3C, length), &offset, c.layout, 0, output, &out), -1) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(offset, 2048u) << c.what;
    EXPECT_EQ(p.bytes_written, c.device_bytes) << c.what;
    mtd_platform_close(device_);
    device_ = -1;
    if (output_ >= 0) mtd_platform_close(output_);
    output_ = -1;
  }
}

TEST_F(WriterTest, PlainWriterWritesTheChunkInOneRun) {
  EmuPartition& p = device(emu_ram());
  const std::vector<uint8_t> data = pattern_bytes(10);
  uint32_t offset = 100;
  std::string out;
  EXPECT_EQ(write(mtd_write_plain, data, &offset, FLASH_DATA_RAW, 1, -1, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(offset, 110u);
  EXPECT_EQ(p.writes, 1);
  EXPECT_EQ(p.lseeks, 1);
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[1].kind, EmuEvent::kWrite);
  EXPECT_EQ(p.events[1].offset, 100u);
  EXPECT_EQ(p.events[1].length, 10u);
  EXPECT_EQ(p.bytes(100, 10), data);
  EXPECT_EQ(p.bad_block_queries.size() + p.write_oobs, 0u);
}

TEST_F(WriterTest, PlainWriterFailures) {
  struct Case {
    const char* what;
    EmuGeometry geometry;
    void (*arm)(EmuPartition&);
    size_t length;
    uint32_t offset;
    int32_t result;
    std::string expected;
  };
  const auto none = [](EmuPartition&) {};
  const Case cases[] = {
      {"misaligned", emu_nor(65536, 4096, 16), none, 8, 0, -22,
       "buffer not writesize aligned, bufleft = 8,writesize = 16\n"},
      {"out of range", emu_nor(65536, 4096, 16), none, 64, 65536 - 32, -22,
       "buffer outof range,buffer=64 bytes,writesize=16,device size=65536\n"},
      {"MEMGETINFO", emu_ram(), [](EmuPartition& p) { p.get_info_errno = ENOTTY; }, 16, 0, -5,
       "failed to MEMGETINFO,Inappropriate ioctl for device\n"},
      {"write error", emu_nor(65536, 4096, 16), [](EmuPartition& p) { p.write_fault = {0, EIO, 0}; }, 32, 0, -5,
       "failed to write,Input/output error\n"},
      {"short write", emu_nor(65536, 4096, 16), [](EmuPartition& p) { p.write_fault = {0, 0, 31}; }, 32, 0, -5,
       "failed to write,No space left on device\n"},
      {"zero writesize", EmuGeometry{MTD_NORFLASH, 65536, 4096, 0, 0}, none, 32, 0, -22,
       "unusable mtd geometry,block=4096,page=0\n"},
  };
  for (const Case& c : cases) {
    emu_reset();
    EmuPartition& p = device(c.geometry);
    c.arm(p);
    uint32_t offset = c.offset;
    std::string out;
    EXPECT_EQ(write(mtd_write_plain, bytes_of(0x3C, c.length), &offset, FLASH_DATA_RAW, 0, -1, &out), c.result)
        << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;
    mtd_platform_close(device_);
    device_ = -1;
  }
}

TEST_F(WriterTest, PlainWriterToASimulationFile) {
  EmuPartition& p = device(emu_nor(65536, 4096, 16));
  const int fake = simulation_file();
  const std::vector<uint8_t> data = pattern_bytes(64);
  uint32_t offset = 0;
  std::string out;
  EXPECT_EQ(write(mtd_write_plain, data, &offset, FLASH_DATA_RAW, 0, fake, &out), 0);
  EXPECT_EQ(read_file_bytes(dir.file("fake")), data);
  EXPECT_EQ(p.writes, 0);
  EXPECT_EQ(offset, 64u);
}

}  // namespace
