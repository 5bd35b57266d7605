// SPDX-License-Identifier: Apache-2.0
// A burnkit built without slot mode (-DBURNKIT_SLOTS=OFF, as for a device
// without room for libubootenv) refuses every slot option before anything
// runs, with a line that says why: an A/B update must never go in as a
// single-slot one over the running system.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run_binary.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(SlotsAbsent, SlotModeIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  ASSERT_TRUE(rom_write_file(dir.file("one.rom"),
                             rom_build_image(ImageRom{}, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "k", pattern_bytes(10))})));
  const std::vector<std::vector<std::string>> commands = {
      {"-m", "-e", "one.rom", "--slot", "inactive", "--env-config", "fw_env.config", "--allow-unsigned"},
      {"--slot-status"},
      {"--mark-good"},
      {"--rollback"},
  };
  for (const auto& args : commands) {
    const RunResult r = run_binary(BURNKIT_BIN, args, dir.path());
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "slot mode is not built into this burnkit (it was built without libubootenv)\n") << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd0-k")));
}

}  // namespace
