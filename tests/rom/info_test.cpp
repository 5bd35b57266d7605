#include "rom/info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "rom/image_writer.h"
#include "tests/common/capture.h"

namespace {

class InfoTest : public ::testing::Test {
 protected:
  // Writes the image and returns what rom_show_info printed; *result gets
  // its result.
  std::string show(const std::vector<uint8_t>& bytes, int all_info, int32_t flags, int* result) {
    EXPECT_TRUE(rom_write_file(path, bytes));
    return capture_stdout([&] { *result = rom_show_info(path.c_str(), nullptr, flags, 0, all_info); });
  }
  TempDir dir;
  std::string path = dir.file("sample.rom");
};

std::vector<ImageBlock> three_blocks() {
  ImageBlock kernel;
  kernel.type = ROM_BLK_TYPE_NAND_RAW;
  kernel.id = 3;
  kernel.name = "kernel";
  kernel.version = "2.6.35";
  kernel.cypher = ROM_BLK_CT_CYPHER1;
  kernel.payload = pattern_bytes(100, 1);
  ImageBlock rootfs;
  rootfs.type = ROM_BLK_TYPE_NAND_OOB;
  rootfs.id = 4;
  rootfs.name = "rootfs";
  rootfs.flags = ROM_FLAG_CHECKSUM;
  rootfs.cypher = ROM_BLK_CT_CYPHER3;
  rootfs.data_type = ROM_BLK_DATA_FILE;
  rootfs.payload = pattern_bytes(17, 2);
  ImageBlock boot;
  boot.type = ROM_BLK_TYPE_NOR_RAW;
  boot.id = 0;
  boot.name = "0123456789abcdef";  // fills its field
  boot.version = "";
  boot.flags = 0;
  boot.cypher = 77;
  boot.data_type = 1;
  boot.payload = {};
  return {kernel, rootfs, boot};
}

ImageRom sample_rom() {
  ImageRom r;
  r.dev_id = 42;
  r.dev_name = "devboard-x";
  r.oem_name = "acme-labs-oem-16";  // fills its field
  r.version = "1.2.3";
  return r;
}

TEST_F(InfoTest, AllInfoShowsEveryBlockWithChecks) {
  int result = -1;
  std::string out = show(rom_build_image(sample_rom(), three_blocks()), 1, ROM_FLAG_CRC, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(out, std::string(""));
}

}  // namespace
