// SPDX-License-Identifier: Apache-2.0
// A burnkit built without JSON output (-DBURNKIT_JSON=OFF, as for a device
// without room for it) refuses --json before anything runs, with a line
// that says why, rather than running without the document a script waits for.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run_binary.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(JsonAbsent, JsonIsRefusedBeforeAnythingRuns) {
  TempDir dir;
  ASSERT_TRUE(rom_write_file(dir.file("one.rom"),
                             rom_build_image(ImageRom{}, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "k", pattern_bytes(10))})));
  for (const char* mode : {"-i", "-x", "-e"}) {
    // -m for the execute mode only: the others refuse it.
    const std::vector<std::string> args = std::string(mode) == "-e"
                                              ? std::vector<std::string>{"-m", mode, "one.rom", "--json"}
                                              : std::vector<std::string>{mode, "one.rom", "--json"};
    const RunResult r = run_binary(BURNKIT_BIN, args, dir.path());
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.out, "--json: this burnkit was built without JSON output\n") << mode;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("0-0-nand-raw-k")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd0-k")));
}

}  // namespace
