// SPDX-License-Identifier: Apache-2.0
// A signal during an installation: the run stops at the next chunk boundary
// with one line and fails, every chunk before the boundary whole on the
// chip and nothing after it, so running the installation again repairs it.
// The emulated chip raises the signal while it works, as a kill from
// outside would arrive; the test's handler does what the entry's does.
#include <csignal>

#include "flash/install_image.h"
#include "flash/mtd/stop_request.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip
constexpr int kPagesPerBlock = 64;

void on_signal(int signal_number) { flash_request_stop(signal_number); }

class StopTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    flash_clear_stop();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &action, &earlier_[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &earlier_[i], nullptr);
    flash_clear_stop();
    FlashTest::TearDown();
  }

  int run(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  static constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
  struct sigaction earlier_[3];
};

// Where the signal arrives, and what the chip holds afterwards: the first
// `written` erase blocks carry the payload, the next `erased` ones are
// empty, the rest keep their old content.
struct StopCase {
  const char* what;
  uint32_t cypher;
  EmuEvent::Kind kind;
  int at;
  int signal;
  uint32_t written;
  uint32_t erased;
  const char* line;
};

const StopCase kStopCases[] = {
    {"during the erase", ROM_BLK_CT_NONE, EmuEvent::kErase, 2, SIGTERM, 0, 3,
     "stopped by SIGTERM at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n"},
    {"inside the first chunk", ROM_BLK_CT_NONE, EmuEvent::kWrite, 10, SIGINT, 1, 7,
     "stopped by SIGINT at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n"},
    {"inside an LZMA chunk", ROM_BLK_CT_CYPHER1, EmuEvent::kWrite, kPagesPerBlock + 5, SIGHUP, 2, 6,
     "stopped by SIGHUP at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n"},
    // The last full chunk: the padded tail is not written.
    {"before the tail", ROM_BLK_CT_CYPHER3, EmuEvent::kWrite, 3 * kPagesPerBlock - 1, SIGTERM, 3, 5,
     "stopped by SIGTERM at a chunk boundary of block 0 (/dev/mtd1): run the installation again\n"},
};

TEST_F(StopTest, SignalStopsAtTheNextChunkBoundaryWithOneLine) {
  // Three full erase blocks and a tail of 1000 bytes.
  const std::vector<uint8_t> payload = pattern_bytes(3 * kBlock + 1000, 7);
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.what);
    emu_reset();
    flash_clear_stop();
    EmuPartition& p = emu_add_partition(1, emu_nand_2048());
    p.raise_signal = EmuSignalAt{c.kind, c.at, c.signal};
    std::vector<uint8_t> stored = payload;
    if (c.cypher == ROM_BLK_CT_CYPHER1) stored = lzma_payload(payload);
    if (c.cypher == ROM_BLK_CT_CYPHER3) stored = scrambled(payload, ROM_BLK_CT_CYPHER3);
    // Also with -s: a stop is not a failed block to skip.
    settings.skip_bad = 1;
    std::string out;
    EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", stored, c.cypher)}, &out), -14);
    EXPECT_EQ(out, c.line);
    for (uint32_t b = 0; b < 8; ++b) {
      const std::vector<uint8_t> held = p.bytes(b * kBlock, kBlock);
      if (b < c.written) {
        EXPECT_TRUE(held == std::vector<uint8_t>(payload.begin() + b * kBlock, payload.begin() + (b + 1) * kBlock))
            << "erase block " << b;
      } else {
        EXPECT_EQ(held, bytes_of(b < c.written + c.erased ? 0xFF : EMU_OLD_CONTENT, kBlock)) << "erase block " << b;
      }
    }
  }
}

TEST_F(StopTest, SignalBetweenBlocksLeavesTheNextPartitionUntouched) {
  EmuPartition& first = emu_add_partition(1, emu_nand_2048());
  EmuPartition& second = emu_add_partition(2, emu_nand_2048());
  // The last page of the first block's only chunk.
  first.raise_signal = EmuSignalAt{EmuEvent::kWrite, kPagesPerBlock - 1, SIGTERM};
  const std::vector<uint8_t> payload = pattern_bytes(kBlock, 3);
  std::string out;
  EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", payload), image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", payload)}, &out), -14);
  EXPECT_EQ(out, "stopped by SIGTERM before block 1: run the installation again\n");
  EXPECT_EQ(first.bytes(0, kBlock), payload);
  EXPECT_EQ(second.erases, 0);
  EXPECT_EQ(second.bytes(0, kBlock), bytes_of(EMU_OLD_CONTENT, kBlock));
}

TEST_F(StopTest, SignalAfterTheLastBoundaryStillFailsTheRun) {
  EmuPartition& p = emu_add_partition(1, emu_nand_2048());
  // The last page of the padded tail.
  p.raise_signal = EmuSignalAt{EmuEvent::kWrite, 0, SIGINT};
  const std::vector<uint8_t> payload = pattern_bytes(2048, 3);
  std::string out;
  EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", payload)}, &out), -14);
  EXPECT_EQ(out, "stopped by SIGINT after the last block: run the installation again\n");
  EXPECT_EQ(p.bytes(0, 2048), payload);
}

// --changed-only checks for a stop between the erase blocks past the data
// as well; the same run again finishes the job and keeps what is right.
TEST_F(StopTest, ChangedOnlyStopsBetweenTheBlocksPastTheDataAndTheRerunFinishes) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  // The first erase past the data: the chunk and the tail took erases 0 and 1.
  p.raise_signal = EmuSignalAt{EmuEvent::kErase, 2, SIGTERM};
  settings.changed_only = 1;
  const std::vector<uint8_t> payload = pattern_bytes(kBlock + 100, 4);
  const ImageBlock block = image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", payload);
  std::string out;
  EXPECT_EQ(run({block}, &out), -14);
  EXPECT_EQ(out,
            "stopped by SIGTERM at a chunk boundary of block 0 (/dev/mtd3): run the installation again\n"
            "changed-only: kept 0 erase blocks, rewrote 2, erased 1\n");
  EXPECT_EQ(p.erased, (std::vector<uint32_t>{0, kBlock, 2 * kBlock}));
  EXPECT_EQ(p.bytes(3 * kBlock, kBlock), bytes_of(EMU_OLD_CONTENT, kBlock));

  flash_clear_stop();
  p.raise_signal = EmuSignalAt{};
  EXPECT_EQ(run({block}, &out), 0);
  EXPECT_EQ(out, "changed-only: kept 3 erase blocks, rewrote 0, erased 5\n");
  std::vector<uint8_t> want = payload;
  want.resize(8 * kBlock, 0xFF);
  EXPECT_EQ(p.bytes(0, 8 * kBlock), want);
}

}  // namespace
