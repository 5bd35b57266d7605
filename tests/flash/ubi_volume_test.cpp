// SPDX-License-Identifier: Apache-2.0
// ubi-volume blocks on the emulated UBI layer: one volume's contents
// replaced through the volume update, the other volumes and the partition
// underneath untouched; a missing or too small volume refused before
// anything is opened.
#include <vector>

#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"
#include "tests/support/emu_ubi.h"

namespace {

constexpr uint64_t kVolume = 1024 * 1024;

// Each test builds an image file from blocks, installs it with stdout captured, then reads the
// emulated volumes directly. The fixture puts one UBI device, number 0, on mtd1 with three volumes
// filled with different patterns, so a write into the wrong volume shows up as changed contents.
class UbiVolumeTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    part_ = &emu_add_partition(1, emu_nand_2048(16 * 128 * EMU_KIB));
    // The key is the MTD partition number and the value the UBI device number, so this attaches
    // ubi0 to mtd1. Tests that clear the map detach the device, but its volumes can still be
    // inspected.
    emu_ubi_attached()[1] = 0;
    emu_ubi_add_volume(0, 0, "rootfs_a", kVolume).contents = pattern_bytes(5000, 1);
    emu_ubi_add_volume(0, 1, "rootfs_b", kVolume).contents = pattern_bytes(7000, 2);
    emu_ubi_add_volume(0, 2, "data", 64 * 1024).contents = pattern_bytes(100, 3);
  }
  void TearDown() override {
    // Checked after each test, the refused and failing ones included, and before the base class
    // tears down, so the count is what the test left behind.
    EXPECT_EQ(emu_ubi_open_descriptors(), 0) << "a volume was left open";
    FlashTest::TearDown();
  }

  // The image is written under the fixture's directory but opened by its bare name, so that
  // directory has to be the working directory. The return value is the installation's result, and
  // its output goes to out.
  int install(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  static ImageBlock volume_block(const char* name, const std::vector<uint8_t>& contents, bool lzma = false) {
    ImageBlock b = image_block(1, ROM_BLK_TYPE_UBI_VOLUME, name, contents);
    // Cypher and payload have to change together: the payload becomes the LZMA form, while callers
    // go on comparing the volume with the plain contents.
    if (lzma) {
      b.cypher = ROM_BLK_CT_CYPHER1;
      b.payload = lzma_payload(contents);
    }
    return b;
  }

  EmuPartition* part_ = nullptr;
};

TEST_F(UbiVolumeTest, OneVolumeIsReplacedTheOthersAndThePartitionAreUntouched) {
  // A copy, not a reference, as the comparison at the end needs the bytes from before the
  // installation.
  const std::vector<uint8_t> before = part_->data;
  const std::vector<uint8_t> contents = pattern_bytes(300000, 9);
  std::string out;
  ASSERT_EQ(install({volume_block("rootfs_b", contents, true)}, &out), BK_OK) << out;
  const EmuUbiVolume& b = *emu_ubi_volume(0, 1);
  EXPECT_EQ(b.contents, contents);
  EXPECT_FALSE(b.updating);
  EXPECT_EQ(b.updates, 1);
  EXPECT_EQ(emu_ubi_volume(0, 0)->contents, pattern_bytes(5000, 1));
  EXPECT_EQ(emu_ubi_volume(0, 0)->opens, 0);
  EXPECT_EQ(emu_ubi_volume(0, 2)->contents, pattern_bytes(100, 3));
  EXPECT_TRUE(part_->erased.empty());
  EXPECT_EQ(part_->writes, 0);
  EXPECT_TRUE(part_->data == before);
}

// The cases share one set of volumes, which works because none of them may get as far as opening
// one.
TEST_F(UbiVolumeTest, VolumesThatCannotTakeTheBlockAreRefusedBeforeAnyIsOpened) {
  struct Case {
    const char* what;
    ImageBlock block;
    int attached;       // UBI device on mtd1, -1: none
    int lookup_errno;
    const char* line;
  };
  // The 100 bytes would easily fit the 64 KiB volume, so the only ground for refusal is that the
  // LZMA payload leaves its size open.
  ImageBlock open_size = volume_block("data", pattern_bytes(100, 4));
  open_size.cypher = ROM_BLK_CT_CYPHER1;
  open_size.payload = lzma_payload(pattern_bytes(100, 4), LzmaEncodeOptions{.open_size = true});
  // The size case sits right on the limit: 64 * 1024 + 1 = 65537 bytes against a volume of 65536.
  const Case cases[] = {
      {"no UBI on the partition", volume_block("rootfs_a", pattern_bytes(10, 1)), -1, 0,
       "block 0 not installed: no UBI device is attached to /dev/mtd1, so it has no volume rootfs_a\n"},
      {"no such volume", volume_block("rootfs_c", pattern_bytes(10, 1)), 0, 0,
       "block 0 not installed: ubi0 has no volume rootfs_c\n"},
      {"too small", volume_block("data", pattern_bytes(64 * 1024 + 1, 1)), 0, 0,
       "block 0 not installed: 65537 bytes do not fit volume data (/dev/ubi0_2) of 65536 bytes\n"},
      {"size not stated", open_size, 0, 0,
       "block 0 not installed: a volume update needs its size in advance, and its payload does not state it\n"},
      {"volumes unreadable", volume_block("data", pattern_bytes(10, 1)), 0, EACCES,
       "block 0 not installed: the volumes of ubi0 cannot be read,Permission denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both the attachment and the lookup error are set anew for each case, so nothing carries over
    // from the case before; -1 leaves the map empty.
    emu_ubi_attached().clear();
    if (c.attached >= 0) emu_ubi_attached()[1] = c.attached;
    emu_ubi_lookup_errno() = c.lookup_errno;
    std::string out;
    EXPECT_EQ(install({c.block}, &out), BK_FAILED);
    EXPECT_EQ(out, c.line);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(emu_ubi_volume(0, v)->opens, 0);
  }
}

// A write that fails leaves the volume marked as being updated, as the
// kernel does: never half old and half new contents that read as whole.
TEST_F(UbiVolumeTest, FailedWriteLeavesTheVolumeMarkedAndFailsTheBlock) {
  // The failure comes partway, after 65536 of the 200000 bytes, when the update has already begun.
  emu_ubi_volume(0, 1)->fail_after_bytes = 65536;
  std::string out;
  EXPECT_EQ(install({volume_block("rootfs_b", pattern_bytes(200000, 5))}, &out), BK_FAILED);
  EXPECT_NE(out.find("ubi: failed to write /dev/ubi0_1,Input/output error\n"), std::string::npos) << out;
  EXPECT_TRUE(emu_ubi_volume(0, 1)->updating);
  // The emulation keeps the old contents until an update is complete, so the updating flag is what
  // tells of the broken one.
  EXPECT_EQ(emu_ubi_volume(0, 1)->contents, pattern_bytes(7000, 2));
}

// A simulation run writes the volume's contents into the block's
// simulation file and asks nothing of UBI.
TEST_F(UbiVolumeTest, SimulationWritesTheContentsIntoTheSimulationFile) {
  emu_ubi_attached().clear();
  settings.simulate = 1;
  const std::vector<uint8_t> contents = pattern_bytes(70000, 6);
  std::string out;
  ASSERT_EQ(install({volume_block("rootfs_b", contents, true)}, &out), BK_OK) << out;
  // The file holds the 70000 decoded bytes, not the LZMA payload; its name joins the partition
  // number and the block's name.
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd1-rootfs_b")), contents);
  EXPECT_EQ(emu_ubi_volume(0, 1)->opens, 0);
}

}  // namespace
