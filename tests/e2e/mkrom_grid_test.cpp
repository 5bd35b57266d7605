// SPDX-License-Identifier: Apache-2.0
// Payloads on the chunk grid: where the gaps go, that they hold zeros only,
// and that an aligned image shows, extracts and installs exactly as the
// packed one of the same blocks.
#include <string>
#include <vector>

#include "tests/e2e/mkrom_fixture.h"
#include "tools/mkrom/build.h"
#include "tools/mkrom/grid_align.h"

namespace {

constexpr uint64_t kGrid = 65536;

TEST(MkromGridGap, PutsTheNextPayloadOnTheGrid) {
  struct Case {
    uint64_t end;  // where the next header would go
    uint32_t gap;
  } const cases[] = {
      {128, 65280},             // the second header right after an empty first block
      {65536 - 128, 0},         // already there
      {65536 - 112, 65520},     // 16 bytes late: a whole grid step less 16
      {65536, 65536 - 128},
      {3 * 65536 + 4096, 65536 - 4096 - 128},
      {(1ull << 31) - 128, 0},  // beyond 32-bit positions too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mkrom_grid_gap(c.end), c.gap) << c.end;
    EXPECT_EQ((c.end + c.gap + ROM_HEADER_SIZE) % kGrid, 0u) << c.end;
  }
}

class MkromGrid : public MkromTest {
 protected:
  void SetUp() override {
    put("boot", pattern_bytes(300000, 1));
    put("note", pattern_bytes(500, 2));
    put("kernel", pattern_bytes(1000000, 3));
    put("rootfs", pattern_bytes(200000, 4));
    put("oob", pattern_bytes(3 * (2048 + 64) * 64, 5));
  }
  // The first block is a flash block, then a non-flash one (which an
  // installation refuses, so installed images go without it), then flash
  // blocks of every type and a scrambled one.
  std::vector<std::string> blocks(bool note) const {
    std::vector<std::string> b = {"-b", "file=boot,type=nand-raw,id=0"};
    if (note) b.insert(b.end(), {"-b", "file=note,type=bin,id=9"});
    b.insert(b.end(), {"-b", "file=kernel,type=nor-raw,id=1", "-b", "file=rootfs,type=nand-raw,id=2,cypher=c3",
                       "-b", "file=oob,type=nand-oob,id=3"});
    return b;
  }
  std::vector<uint8_t> build(const std::string& out, const std::vector<std::string>& extra, bool note = true) {
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : blocks(note)) args.push_back(a);
    RunResult r = mkrom(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return get(out);
  }
};

TEST_F(MkromGrid, FlashPayloadsAfterTheFirstStartOnTheGridAndNothingElseMoves) {
  const std::vector<uint8_t> packed = build("packed.rom", {});
  EXPECT_EQ(build("no.rom", {"--no-align-chunks"}), packed);
  const std::vector<uint8_t> aligned = build("aligned.rom", {"--align-chunks"});
  const std::vector<WalkedBlock> p = walk_blocks(packed, ROM_HEADER_SIZE);
  const std::vector<WalkedBlock> a = walk_blocks(aligned, ROM_HEADER_SIZE);
  ASSERT_EQ(p.size(), 5u);
  ASSERT_EQ(a.size(), 5u);
  // Where each aligned block begins: right after the block before it
  // (its own padding to 16 bytes), or on the grid for a flash block.
  const bool on_grid[] = {false, false, true, true, true};
  uint64_t expected_end = ROM_HEADER_SIZE;
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].stored, p[i].stored);
    EXPECT_EQ(a[i].header.length, p[i].header.length);
    EXPECT_EQ(a[i].header.verify, p[i].header.verify);
    EXPECT_EQ(a[i].header.type, p[i].header.type);
    EXPECT_EQ((a[i].position + ROM_HEADER_SIZE) % kGrid == 0, on_grid[i]) << a[i].position;
    if (!on_grid[i]) {
      EXPECT_EQ(a[i].position, expected_end);
    }
    EXPECT_EQ(a[i].padding, std::vector<uint8_t>(a[i].padding.size(), 0));
    expected_end = a[i].position + p[i].header.total;
  }
  EXPECT_EQ(a.back().position + a.back().header.total, aligned.size());
  // The ROM header counts the gaps as part of the blocks.
  RomHeader rom{};
  format_decode_rom_header(aligned.data(), &rom);
  EXPECT_EQ(rom.length, aligned.size() - ROM_HEADER_SIZE);
  EXPECT_EQ(rom.blocks, 5u);
}

TEST_F(MkromGrid, AnAlignedImageExtractsAndInstallsAsThePackedOne) {
  build("packed.rom", {});
  build("aligned.rom", {"--align-chunks"});
  build("packed-flash.rom", {}, false);
  build("aligned-flash.rom", {"--align-chunks"}, false);
  const std::vector<std::string> geometry = {
      "--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "--geometry", "mtd1=nor:1:0:64KiB:2MiB",
      "--geometry", "mtd2=nand:2048:64:128KiB:1MiB", "--geometry", "mtd3=nand:2048:64:128KiB:1MiB"};
  for (const char* name : {"packed", "aligned"}) {
    SCOPED_TRACE(name);
    const std::string sub = subdir(name);
    RunResult x = burnkit({"-x", std::string("../") + name + ".rom"}, sub);
    EXPECT_EQ(x.status, 0) << x.out;
    std::vector<std::string> install = {"-e", std::string("../") + name + "-flash.rom", "-m"};
    install.insert(install.end(), geometry.begin(), geometry.end());
    RunResult e = burnkit(install, sub);
    EXPECT_EQ(e.status, 0) << e.out;
  }
  for (const char* file : {"0-0-nand-raw-boot", "1-9-bin-note", "2-1-nor-raw-kernel", "3-2-nand-raw-rootfs",
                           "4-3-nand-oob-oob", "fake-mtd0-boot", "fake-mtd1-kernel", "fake-mtd2-rootfs",
                           "fake-mtd3-oob"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> packed = get(std::string("packed/") + file);
    EXPECT_FALSE(packed.empty());
    EXPECT_EQ(get(std::string("aligned/") + file), packed);
  }
  // A block copied out with its header (and its gap) is a block file that
  // shows as the block alone.
  const std::string sub = subdir("whole");
  ASSERT_EQ(burnkit({"-x", "../aligned.rom", "-g"}, sub).status, 0);
  for (const char* file : {"1-9-bin-note", "3-2-nand-raw-rootfs"}) {
    RunResult i = burnkit({"-i", file}, sub);
    EXPECT_EQ(i.status, 0) << i.out;
    EXPECT_EQ(i.out.find("blk offset      :0\n"), i.out.rfind("blk offset")) << i.out;
  }
}

// The gap counts against the image limit like any byte of the image.
TEST_F(MkromGrid, AGapBeyondTheImageLimitIsRefused) {
  MkromSettings s;
  s.output = dir.file("out.rom");
  s.grid_align = MKROM_GRID_ON;
  for (const char* file : {"note", "note"}) {
    BlockDesc b;
    b.origin = "--block " + std::to_string(s.blocks.size() + 1);
    b.file = dir.file(file);
    b.type = ROM_BLK_TYPE_NOR_RAW;
    s.blocks.push_back(b);
  }
  int result = 0;
  // Packed, the two blocks end at 128 + 2 * 640; aligned, the second
  // header goes to 65408 and the block ends at 66048.
  const std::string err = capture_fd(2, [&] {
    MkromLimits limits;
    limits.image_max = 65536;
    result = mkrom_build(s, limits);
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(err, "mkrom: --block 2: output grows to 66048 bytes or more; burnkit reads at most 65536 (signed 32-bit "
                 "positions)\n");
}

}  // namespace
