// SPDX-License-Identifier: Apache-2.0
// --readback: every chunk is read back after it was written and compared
// with what the writer was given, on the device (NAND data and free OOB
// bytes, over the bad blocks the writer skipped; plain data elsewhere) or in
// the simulation file; a difference or a failed read fails the block.
#include <algorithm>

#include "flash/install_block.h"
#include "flash/install_image.h"
#include "flash/mtd/flash_readback.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/temp_file.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip

class ReadbackTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    settings.readback = 1;
  }
  int32_t install(const ImageBlock& block, std::string* out) {
    OpenedBlock opened = open_block(block);
    int32_t result = 1;
    *out = capture_stdout([&] {
      result = install_block(FlashBlock{opened.header, PlainImage(opened.fd.get()), static_cast<int32_t>(opened.header.hsize)},
                             settings);
    });
    return result;
  }
};

// The bytes of the partition that events of one kind covered.
std::vector<bool> covered(const EmuPartition& p, EmuEvent::Kind kind) {
  std::vector<bool> bytes(p.geometry.size);
  for (const EmuEvent& e : p.events)
    if (e.kind == kind)
      for (uint32_t i = e.offset; i < e.offset + e.length && i < bytes.size(); ++i) bytes[i] = true;
  return bytes;
}

std::vector<uint32_t> offsets(const EmuPartition& p, EmuEvent::Kind kind) {
  std::vector<uint32_t> out;
  for (const EmuEvent& e : p.events)
    if (e.kind == kind) out.push_back(e.offset);
  return out;
}

std::string hex2(uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", v);
  return text;
}

struct PassCase {
  const char* what;
  EmuGeometry geometry;
  std::set<uint32_t> bad_blocks;
  uint32_t type;
  uint32_t cypher;
  std::vector<uint8_t> plain;  // what the block decodes to
  std::string out;             // the writer's own lines
};

std::vector<PassCase> pass_cases() {
  return {
      {"nand-raw over a bad block", emu_nand_2048(), {1}, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_NONE,
       pattern_bytes(300000), "Bad block at 20000, from 20000 will be skipped\n"},
      {"lzma into nand-raw", emu_nand_2048(), {}, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_CT_CYPHER1,
       pattern_bytes(200000, 4), ""},
      {"nand-oob 512/16 over a bad block", emu_nand_512(), {0}, ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_NONE,
       pattern_bytes(40 * 528, 5), "Bad block at 0, from 0 will be skipped\n"},
      {"nand-oob 256/8, two free regions", emu_nand_256(), {}, ROM_BLK_TYPE_NAND_OOB, ROM_BLK_CT_CYPHER3,
       pattern_bytes(20 * 264, 6), ""},
      {"nor-raw on NOR", emu_nor(4 * 65536, 65536, 16), {}, ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_CYPHER4,
       pattern_bytes(150000, 7), ""},
      {"nor-raw on mtdram", emu_ram(), {}, ROM_BLK_TYPE_NOR_RAW, ROM_BLK_CT_NONE, pattern_bytes(100001, 8), ""},
  };
}

std::vector<uint8_t> stored_form(const std::vector<uint8_t>& plain, uint32_t cypher) {
  return cypher == ROM_BLK_CT_CYPHER1 ? lzma_payload(plain) : scrambled(plain, cypher);
}

TEST_F(ReadbackTest, ReadsBackExactlyWhatWasWrittenAndPasses) {
  for (const PassCase& c : pass_cases()) {
    SCOPED_TRACE(c.what);
    for (int readback : {1, 0}) {
      emu_reset();
      EmuPartition& p = emu_add_partition(3, c.geometry);
      p.bad_blocks = c.bad_blocks;
      settings.readback = readback;
      std::string out;
      EXPECT_EQ(install(image_block(3, c.type, "kernel", stored_form(c.plain, c.cypher), c.cypher), &out),
                int32_t(c.plain.size()));
      EXPECT_EQ(out, c.out);
      if (!readback) {
        EXPECT_EQ(p.reads, 0);
        continue;
      }
      // Every byte written was read, and nothing else: the bad blocks the
      // writer skipped are not read either.
      EXPECT_EQ(covered(p, EmuEvent::kRead), covered(p, EmuEvent::kWrite));
      EXPECT_EQ(offsets(p, EmuEvent::kReadOob), offsets(p, EmuEvent::kWriteOob));
    }
  }
}

TEST_F(ReadbackTest, SimulationFileIsReadBack) {
  for (uint32_t type : {ROM_BLK_TYPE_NAND_OOB, ROM_BLK_TYPE_NAND_RAW}) {
    emu_reset();
    EmuPartition& p = emu_add_partition(3, emu_nand_2048());
    settings.simulate = 1;
    std::string out;
    const ImageBlock block = image_block(3, type, "kernel", pattern_bytes(70 * 2112, 9));
    EXPECT_EQ(install(block, &out), int32_t(70 * 2112)) << type;
    EXPECT_EQ(out, "") << type;
    EXPECT_EQ(p.reads, 0) << "the device is not read in a simulation run";

    // The second read of the file fails: the file is read a page at a time
    // (with its OOB area in the OOB layout), so that is the second page.
    emu_reset();
    emu_add_partition(3, emu_nand_2048());
    emu_file_read_fault().at = 1;
    EXPECT_EQ(install(block, &out), -14) << type;
    const std::string offset = type == ROM_BLK_TYPE_NAND_OOB ? "0x00000840" : "0x00000800";
    EXPECT_EQ(out, "failed to read back,Input/output error,fake-mtd3-kernel,block kernel,offset " + offset +
                       "\nfailed to decode by cypher(0)!\nfailed to decode,Input/output error,/dev/mtd3\n")
        << type;
  }
}

// A read may return fewer bytes than asked for: the read-back reads on from
// where it ended and still finds what was written, on every device and in
// the simulation file.
TEST_F(ReadbackTest, ShortReadIsReadOn) {
  for (const PassCase& c : pass_cases()) {
    SCOPED_TRACE(c.what);
    emu_reset();
    EmuPartition& p = emu_add_partition(3, c.geometry);
    p.bad_blocks = c.bad_blocks;
    p.read_fault = EmuReadFault{0, 0, 1000};
    std::string out;
    EXPECT_EQ(install(image_block(3, c.type, "kernel", stored_form(c.plain, c.cypher), c.cypher), &out),
              int32_t(c.plain.size()));
    EXPECT_EQ(out, c.out);
  }
  emu_reset();
  emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  emu_file_read_fault() = EmuReadFault{emu_file_reads(), 0, 1000};
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "kernel", pattern_bytes(70 * 2112, 9)), &out),
            int32_t(70 * 2112));
  EXPECT_EQ(out, "");
}

// A cell that keeps a bit whatever is written shows as the first differing
// byte; the block fails at that chunk and nothing after it is written.
TEST_F(ReadbackTest, StuckBitFailsTheBlockAtItsChunk) {
  const std::vector<uint8_t> payload = pattern_bytes(300000, 10);
  const uint32_t at = kBlock + 0x1234;
  const uint8_t wrote = payload[at];
  ASSERT_NE(wrote, 0);
  const uint8_t bit = uint8_t(__builtin_ctz(wrote));
  const uint8_t read = uint8_t(wrote & ~(1u << bit));
  const std::string line = "read back differs,/dev/mtd3,block kernel,offset 0x00021234,wrote " + hex2(wrote) +
                           ",read " + hex2(read) + "\n";
  for (uint32_t cypher : {ROM_BLK_CT_NONE, ROM_BLK_CT_CYPHER1}) {
    emu_reset();
    EmuPartition& p = emu_add_partition(3, emu_nand_2048());
    p.stuck_data = {at, bit, 0};
    std::string out;
    EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", stored_form(payload, cypher), cypher), &out),
              -14);
    if (cypher == ROM_BLK_CT_NONE) {
      EXPECT_EQ(out, line + "failed to decode by cypher(0)!\nfailed to decode,Input/output error,/dev/mtd3\n");
    } else {
      EXPECT_EQ(out.rfind(line, 0), 0u) << out;
    }
    EXPECT_EQ(p.bytes(2 * kBlock, kBlock), bytes_of(0xFF, kBlock)) << "written past the failed chunk";
  }

  // The same cell on NOR, in the padded tail.
  emu_reset();
  EmuPartition& nor = emu_add_partition(3, emu_nor(4 * 65536, 65536, 16));
  nor.stuck_data = {199995, 0, 1};  // a pad byte, 0x00 here: the bit stays set
  settings.pad_byte = 0x00;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(199990)), &out), -14);
  EXPECT_EQ(out,
            "read back differs,/dev/mtd3,block kernel,offset 0x00030d3b,wrote 0x00,read 0x01\n"
            "failed to decode,Input/output error,/dev/mtd3\n");
}

TEST_F(ReadbackTest, StuckBitInTheFreeOobBytesOfANandOobBlock) {
  const std::vector<uint8_t> input = pattern_bytes(40 * 528, 11);
  const uint32_t page = 5;
  const uint32_t byte = 10;  // in the free region 8..15 of a 512/16 page
  const uint8_t wrote = input[page * 528 + 512 + byte];
  ASSERT_NE(wrote, 0);
  const uint8_t bit = uint8_t(__builtin_ctz(wrote));
  EmuPartition& p = emu_add_partition(3, emu_nand_512());
  p.stuck_oob = {page * 16 + byte, bit, 0};
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "kernel", input), &out), -14);
  EXPECT_EQ(out, "read back differs,/dev/mtd3,block kernel,oob of page 0x00000a00,byte 10,wrote " + hex2(wrote) +
                     ",read " + hex2(uint8_t(wrote & ~(1u << bit))) +
                     "\nfailed to decode by cypher(0)!\nfailed to decode,Input/output error,/dev/mtd3\n");

  // A stuck bit in the ECC bytes, which are the driver's, fails nothing.
  emu_reset();
  emu_add_partition(3, emu_nand_512()).stuck_oob = {page * 16 + 1, 0, 0};
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "kernel", input), &out), int32_t(input.size()));
}

TEST_F(ReadbackTest, FailedReadFailsTheBlock) {
  struct Case {
    uint32_t type;
    int at;  // which read fails: the first data read, or the first OOB read
    const char* line;
  };
  const Case cases[] = {
      {ROM_BLK_TYPE_NAND_RAW, 0, "failed to read back,Input/output error,/dev/mtd3,block kernel,offset 0x00000000\n"},
      {ROM_BLK_TYPE_NAND_OOB, 1, "failed to read back,Input/output error,/dev/mtd3,block kernel,offset 0x00000000\n"},
  };
  for (const Case& c : cases) {
    emu_reset();
    emu_add_partition(3, emu_nand_2048()).read_fault.at = c.at;
    std::string out;
    EXPECT_EQ(install(image_block(3, c.type, "kernel", pattern_bytes(10 * 2112)), &out), -14) << c.type;
    EXPECT_EQ(out, std::string(c.line) + "failed to decode,Input/output error,/dev/mtd3\n") << c.type;
  }
}

// The read-back asks the chip which erase blocks the writer passed over; a
// question that fails cannot be taken for a good block (the data compared
// could then be the wrong erase block's). The chip here holds exactly what
// was written, so only the failed question can fail the chunk, and the line
// names the erase block it was about.
TEST_F(ReadbackTest, FailedBadBlockQueryFailsTheChunk) {
  constexpr uint32_t kPage = 2048;
  struct Case {
    uint32_t device_offset;  // where the writer put the chunk
    const char* line;
  };
  const Case cases[] = {
      {0, "failed to read back,Input/output error,/dev/mtd3,block kernel,offset 0x00000000\n"},
      {kBlock + 3 * kPage, "failed to read back,Input/output error,/dev/mtd3,block kernel,offset 0x00020000\n"},
  };
  const std::vector<uint8_t> chunk = pattern_bytes(10 * kPage, 9);
  std::vector<uint8_t> buffer(kBlock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device_offset);
    emu_reset();
    EmuPartition& p = emu_add_partition(3, emu_nand_2048());
    std::copy(chunk.begin(), chunk.end(), p.data.begin() + c.device_offset);
    const int device = mtd_platform_open("/dev/mtd3", O_RDWR, 0);
    ASSERT_GE(device, 0);
    const FlashReadback rb{device, -1, MTD_KIND_NAND, FLASH_DATA_RAW, "/dev/mtd3", "kernel",
                           buffer.data(), uint32_t(buffer.size())};
    int32_t result = 1;
    const auto read_back = [&] {
      return capture_stdout(
          [&] { result = flash_readback(rb, chunk.data(), uint32_t(chunk.size()), c.device_offset, 0); });
    };
    std::string out = read_back();
    EXPECT_EQ(result, 0) << "the chip holds what was written: " << out;
    p.bad_block_errno = EIO;
    out = read_back();
    EXPECT_EQ(result, BK_FAILED);
    EXPECT_EQ(out, c.line);
    mtd_platform_close(device);
  }
}

TEST_F(ReadbackTest, SkipBadGoesOnAfterAFailedReadBack) {
  emu_add_partition(1, emu_nor(2 * 65536, 65536, 16)).stuck_data = {3, 7, 1};
  emu_add_partition(2, emu_nor(2 * 65536, 65536, 16));
  const std::vector<ImageBlock> blocks = {image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", bytes_of(0x00, 100)),
                                          image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(100))};
  ASSERT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
  settings.skip_bad = 1;
  int result = 1;
  const std::string out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
  EXPECT_EQ(result, BK_FAILED);  // a block was left out
  EXPECT_EQ(out,
            "read back differs,/dev/mtd1,block boot,offset 0x00000003,wrote 0x00,read 0x80\n"
            "failed to decode,Input/output error,/dev/mtd1\n"
            "block 0 skipped\n1 of 2 blocks failed and was skipped\n");
  EXPECT_EQ(emu_partition(2)->bytes(0, 100), pattern_bytes(100));
}

}  // namespace
