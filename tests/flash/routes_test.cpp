// SPDX-License-Identifier: Apache-2.0
// An installation handed routes, as slot mode hands them: the named blocks
// go to the partitions chosen for them, and a block that is not named but
// aims at a slot partition by its id is refused before anything is erased.
#include <filesystem>

#include "common/partition_routes.h"
#include "flash/install_image.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"

namespace {

class RoutesTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    // 1: the boot loader; 2 and 3: slot a's and slot b's kernel.
    for (int id : {1, 2, 3}) emu_add_partition(id, emu_nor(2 * 65536, 65536, 16));
    routes.named = {{"kernel", 3}};
    routes.closed = {2, 3};
    settings.routes = &routes;
  }

  int run(const std::vector<ImageBlock>& blocks, std::string* out) {
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, blocks)));
    int result = 1;
    *out = capture_stdout([&] {
      result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); });
    });
    return result;
  }

  static bool untouched(int id) {
    const EmuPartition& p = *emu_partition(id);
    return p.erases == 0 && p.writes == 0;
  }

  PartitionRoutes routes;
};

TEST_F(RoutesTest, ANamedBlockGoesToItsRouteWhateverItsIdSays) {
  const std::vector<uint8_t> kernel = pattern_bytes(400, 7);
  const std::vector<uint8_t> boot = pattern_bytes(100, 8);
  std::string out;
  ASSERT_EQ(run({image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", boot), image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", kernel)},
                &out),
            0)
      << out;
  EXPECT_EQ(emu_partition(3)->bytes(0, 400), kernel);
  EXPECT_EQ(emu_partition(1)->bytes(0, 100), boot);
  EXPECT_TRUE(untouched(2));  // the id's partition: the running slot's kernel
}

TEST_F(RoutesTest, AnUnnamedBlockAimedAtASlotPartitionStopsTheWholeInstallation) {
  std::string out;
  EXPECT_EQ(run({image_block(1, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(100, 1)),
                 image_block(3, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(100, 2)),
                 image_block(2, ROM_BLK_TYPE_NOR_RAW, "splash", pattern_bytes(100, 3))},
                &out),
            BK_FAILED);
  EXPECT_EQ(out, "block 2 not installed: /dev/mtd2 is a slot partition, and the slot table names no block 'splash' "
                 "for it\n");
  for (int id : {1, 2, 3}) EXPECT_TRUE(untouched(id)) << id;
}

TEST_F(RoutesTest, WithoutRoutesEveryIdIsItsOwnPartitionMinusOneToo) {
  // No number stands for "closed": a block of id -1 is refused for its
  // partition, which does not exist, not as a slot partition.
  settings.routes = nullptr;
  std::string out;
  EXPECT_EQ(run({image_block(-1, ROM_BLK_TYPE_NOR_RAW, "logo", pattern_bytes(10, 5))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: cannot open /dev/mtd-1,No such file or directory\n");
}

TEST_F(RoutesTest, TheRefusalShowsAnImagesBlockNameInPrintableBytes) {
  std::string out;
  EXPECT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "spl\x1b[2Jash", pattern_bytes(10, 6))}, &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: /dev/mtd2 is a slot partition, and the slot table names no block "
                 "'spl_[2Jash' for it\n");
}

TEST_F(RoutesTest, ADryRunNamesItsSimulationFileAfterTheRoutedPartition) {
  settings.simulate = true;
  std::string out;
  ASSERT_EQ(run({image_block(2, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(50, 4))}, &out), 0) << out;
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd3-kernel")).size(), 64u);  // padded to whole 16-byte pages
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-kernel")));
}

}  // namespace
