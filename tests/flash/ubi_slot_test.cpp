// SPDX-License-Identifier: Apache-2.0
// Slot mode on UBI, as the slot table `a rootfs ubi:rootfs_a` /
// `b rootfs ubi:rootfs_b` routes it, on the emulated UBI layer: slot a
// runs, the update goes into b's volume. Whatever would reach a's volume,
// or would put a block of another type where a volume is meant, is
// refused before anything is opened, erased or written.
#include <vector>

#include "common/partition_routes.h"
#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/emu_ubi.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint64_t kVolume = 1024 * 1024;

class UbiSlotTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    // mtd1: the UBI device of both root file systems; mtd2 and mtd3: slot
    // a's and slot b's kernel.
    emu_add_partition(1, emu_nand_2048(16 * 128 * EMU_KIB));
    // mtd4: the splash screen, in no slot.
    for (int id : {2, 3, 4}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
    emu_ubi_attached()[1] = 0;
    emu_ubi_add_volume(0, 0, "rootfs_a", kVolume).contents = pattern_bytes(5000, 1);
    emu_ubi_add_volume(0, 1, "rootfs_b", kVolume).contents = pattern_bytes(7000, 2);
    emu_ubi_add_volume(0, 2, "data", 64 * 1024).contents = pattern_bytes(100, 3);
    // What the slot table gives an installation into b.
    routes.named = {{"kernel", 3}};
    routes.closed = {2, 3};
    routes.volumes = {{"rootfs", "rootfs_b"}};
    routes.closed_volumes = {"rootfs_a", "rootfs_b"};
    settings.routes = &routes;
  }
  void TearDown() override {
    EXPECT_EQ(emu_ubi_open_descriptors(), 0) << "a volume was left open";
    FlashTest::TearDown();
  }

  int run(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] {
      result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); });
    });
    return result;
  }

  // Nothing of the device was touched: no volume opened, no partition
  // erased or written, every volume as it was.
  static void expect_untouched() {
    for (int v = 0; v < 3; ++v) EXPECT_EQ(emu_ubi_volume(0, v)->opens, 0) << v;
    EXPECT_EQ(emu_ubi_volume(0, 0)->contents, pattern_bytes(5000, 1));
    EXPECT_EQ(emu_ubi_volume(0, 1)->contents, pattern_bytes(7000, 2));
    for (int id : {1, 2, 3, 4}) {
      EXPECT_EQ(emu_partition(id)->erases, 0) << id;
      EXPECT_EQ(emu_partition(id)->writes, 0) << id;
    }
  }

  static ImageBlock logo() { return image_block(4, ROM_BLK_TYPE_NOR_RAW, "logo", pattern_bytes(10, 1)); }
  static ImageBlock kernel() { return image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(400, 7)); }
  static ImageBlock volume(const char* name, const std::vector<uint8_t>& contents) {
    return image_block(1, ROM_BLK_TYPE_UBI_VOLUME, name, contents);
  }

  PartitionRoutes routes;
};

TEST_F(UbiSlotTest, TheSlotsBlockGoesIntoTheOtherSlotsVolumeAndTheRunningOneIsUntouched) {
  const std::vector<uint8_t> rootfs = pattern_bytes(300000, 9);
  std::string out;
  ASSERT_EQ(run({kernel(), volume("rootfs", rootfs)}, &out), BK_OK) << out;
  EXPECT_EQ(emu_ubi_volume(0, 1)->contents, rootfs);
  EXPECT_EQ(emu_ubi_volume(0, 1)->updates, 1);
  EXPECT_FALSE(emu_ubi_volume(0, 1)->updating);
  EXPECT_EQ(emu_ubi_volume(0, 0)->opens, 0);
  EXPECT_EQ(emu_ubi_volume(0, 0)->contents, pattern_bytes(5000, 1));
  EXPECT_EQ(emu_ubi_volume(0, 2)->opens, 0);
  EXPECT_EQ(emu_partition(3)->bytes(0, 400), pattern_bytes(400, 7));
  EXPECT_EQ(emu_partition(2)->writes, 0);
  EXPECT_EQ(emu_partition(1)->writes, 0);  // the UBI device's partition: through UBI only
}

// Each of these stops the whole installation in the pre-flight, the
// block for a partition outside the slots that comes first included.
TEST_F(UbiSlotTest, WhatTheTableKeepsOutOfTheVolumesIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    ImageBlock block;
    const char* line;
  };
  const Case cases[] = {
      {"the running slot's volume by its own name", volume("rootfs_a", pattern_bytes(100, 4)),
       "block 1 not installed: rootfs_a is a slot's UBI volume, and the slot table names no block 'rootfs_a' for "
       "it\n"},
      {"the target slot's volume by its own name", volume("rootfs_b", pattern_bytes(100, 4)),
       "block 1 not installed: rootfs_b is a slot's UBI volume, and the slot table names no block 'rootfs_b' for "
       "it\n"},
      {"a volume route for a block that is no ubi-volume block",
       image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(2048, 5)),
       "block 1 not installed: the slot table sends block 'rootfs' into UBI volume rootfs_b, and only a ubi-volume "
       "block goes into a volume, not a block of type nand-raw\n"},
      {"a partition route for a ubi-volume block", volume("kernel", pattern_bytes(100, 6)),
       "block 1 not installed: the slot table sends block 'kernel' to an MTD partition, and a ubi-volume block goes "
       "into a UBI volume (ubi:VOLUME)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_EQ(run({logo(), c.block}, &out), BK_FAILED);
    EXPECT_EQ(out, c.line);
    expect_untouched();
  }
}

TEST_F(UbiSlotTest, AMissingVolumeOfTheSlotIsRefusedBeforeAnythingIsWritten) {
  routes.volumes = {{"rootfs", "rootfs_c"}};
  std::string out;
  EXPECT_EQ(run({kernel(), volume("rootfs", pattern_bytes(100, 4))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 1 not installed: ubi0 has no volume rootfs_c\n");
  expect_untouched();
}

TEST_F(UbiSlotTest, AVolumeTooSmallForTheSlotsBlockIsRefused) {
  emu_ubi_volume(0, 1)->bytes = 1000;
  std::string out;
  EXPECT_EQ(run({kernel(), volume("rootfs", pattern_bytes(1001, 4))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 1 not installed: 1001 bytes do not fit volume rootfs_b (/dev/ubi0_1) of 1000 bytes\n");
  expect_untouched();
}

// A dry run looks at no UBI, but refuses what the table keeps out alike.
TEST_F(UbiSlotTest, ADryRunRefusesTheRunningSlotsVolumeToo) {
  settings.simulate = true;
  std::string out;
  EXPECT_EQ(run({kernel(), volume("rootfs_a", pattern_bytes(100, 4))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 1 not installed: rootfs_a is a slot's UBI volume, and the slot table names no block "
                 "'rootfs_a' for it\n");
  expect_untouched();
}

}  // namespace
