// SPDX-License-Identifier: Apache-2.0
// A damaged image touches no partition. One good three-block image, and
// every way an attacker or a bad download can damage it: one bit flipped in
// every field of every header, the file cut at every block boundary and
// inside every header and payload, bytes left over after the last block,
// the ROM header's block count and length off by one under a good
// checksum, an open-size LZMA stream that decodes to more than its
// partition holds, a signed image damaged on disk before the run. For
// each, a dry run of -e exits 1 and leaves every simulation file as it
// was (none created, none changed), --check of the same image agrees
// wherever the damage is the image's own, and -s (which may install the
// blocks that are whole) still exits 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "format/format.h"
#include "format/header_crc.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_dir.h"

namespace {

// Two NAND partitions of 16 erase blocks of 16 KiB, one RAM partition.
const std::vector<std::string> kChips = {"--geometry", "mtd0=nand:512:16:16KiB:256KiB", "--geometry",
                                         "mtd1=nand:512:16:16KiB:256KiB", "--geometry", "mtd2=ram:1:0:64KiB:256KiB"};

// The byte offsets of the fields of a block header, and of a ROM header.
struct Field {
  const char* name;
  size_t offset;  // its last byte is the one flipped (big-endian: the low bits)
  size_t width;
};
const Field kBlockFields[] = {{"magic", 0, 4},   {"hsize", 4, 4},    {"hcrc", 8, 4},     {"format", 12, 4},
                              {"flags", 16, 4},  {"length", 20, 4},  {"total", 24, 4},   {"verify", 28, 4},
                              {"type", 32, 4},   {"id", 36, 4},      {"name", 40, 16},   {"version", 56, 24},
                              {"cypher", 80, 4}, {"data_type", 84, 4}, {"reserved", 88, 40}};
const Field kRomFields[] = {{"magic", 0, 4},     {"hsize", 4, 4},      {"hcrc", 8, 4},      {"format", 12, 4},
                            {"flags", 16, 4},    {"length", 20, 4},    {"verify", 24, 4},   {"blocks", 28, 4},
                            {"dev_id", 32, 4},   {"dev_name", 36, 16}, {"oem_name", 52, 16}, {"version", 68, 24},
                            {"reserved", 92, 36}};
constexpr size_t kRomLength = 20;
constexpr size_t kRomBlocks = 28;

struct Damaged {
  Damaged(std::string w, std::vector<uint8_t> i, std::vector<std::string> o = {})
      : what(std::move(w)), image(std::move(i)), options(std::move(o)) {}
  std::string what;
  std::vector<uint8_t> image;
  std::vector<std::string> options;  // before -e
  bool image_fault = true;  // the image's own damage, which --check sees too (not a partition too small)
};

class DamagedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.file("in"));
    blocks_ = {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(20000, 1)),
               image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(21000, 2)),
               // Not a multiple of 16: the image ends in padding.
               image_block(2, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(22001, 3))};
    good_ = rom_build_image(ImageRom{}, blocks_);
    // Where each block header lies in the good image.
    size_t at = ROM_HEADER_SIZE;
    for (const ImageBlock& b : blocks_) {
      starts_.push_back(at);
      at += rom_build_block(b).size();
    }
    starts_.push_back(at);
    ASSERT_EQ(at, good_.size());
  }

  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path()); }
  RunResult dry_run(const std::vector<std::string>& options, const std::string& image,
                    const std::vector<std::string>& trust = {}) {
    std::vector<std::string> args = {"-m"};
    args.insert(args.end(), kChips.begin(), kChips.end());
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), trust.begin(), trust.end());
    args.insert(args.end(), {"-e", image});
    return burnkit(args);
  }
  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }

  // Every regular file of the run's folder (the simulation files) and its
  // bytes; the images lie in a folder of their own.
  std::map<std::string, std::vector<uint8_t>> simulation_files() {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.is_regular_file()) files[e.path().filename()] = read_file_bytes(e.path());
    }
    return files;
  }

  // The names of the files that are not as in before (changed, created
  // or gone); every file is then put back as it was, so that each case
  // starts from the same folder.
  std::vector<std::string> changed_since(const std::map<std::string, std::vector<uint8_t>>& before) {
    std::vector<std::string> changed;
    const std::map<std::string, std::vector<uint8_t>> now = simulation_files();
    for (const auto& [name, bytes] : now) {
      const auto was = before.find(name);
      if (was == before.end() || was->second != bytes) changed.push_back(name);
      if (was == before.end()) std::filesystem::remove(dir.file(name));
    }
    for (const auto& [name, bytes] : before) {
      if (now.count(name) == 0) changed.push_back(name);
      if (now.count(name) == 0 || now.at(name) != bytes) {
        EXPECT_TRUE(rom_write_file(dir.file(name), bytes));
      }
    }
    return changed;
  }

  // The good image with one bit of its header at offset flipped.
  std::vector<uint8_t> flipped(size_t offset, uint8_t mask) const {
    std::vector<uint8_t> image = good_;
    image[offset] ^= mask;
    return image;
  }
  std::vector<uint8_t> cut(size_t length) const { return {good_.begin(), good_.begin() + long(length)}; }
  // The good image with a ROM header field changed by delta and the ROM
  // header sealed again: a checksum that holds over a count that lies.
  std::vector<uint8_t> resealed(size_t field, int delta) const {
    std::vector<uint8_t> image = good_;
    format_put_be32(image.data() + field, format_get_be32(image.data() + field) + uint32_t(delta));
    HeaderBuffer buffer{};
    std::copy(image.begin(), image.begin() + ROM_HEADER_SIZE, buffer.bytes);
    format_put_be32(image.data() + ROM_OFF_HCRC, format_header_crc(&buffer, ROM_HEADER_SIZE));
    return image;
  }

  std::vector<Damaged> table() const {
    std::vector<Damaged> cases;
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const std::string block = "block " + std::to_string(b) + " ";
      for (const Field& f : kBlockFields) {
        const size_t last = starts_[b] + f.offset + f.width - 1;
        if (std::string(f.name) == "hsize") {
          // Every bit of the low byte: 0xc0 ends the walk, 0x90 passes
          // its size test, 0x00 covers nothing with the checksum.
          for (uint8_t bit = 1; bit != 0; bit = uint8_t(bit << 1)) {
            cases.push_back({block + "hsize ^" + std::to_string(bit), flipped(last, bit)});
          }
        } else if (std::string(f.name) == "type") {
          // nand-raw becomes none and nor-raw tool: passed over, unless
          // the checksum is looked at first.
          cases.push_back({block + "type ^4", flipped(last, 0x04)});
          cases.push_back({block + "type ^1", flipped(last, 0x01)});
        } else {
          cases.push_back({block + f.name + " ^1", flipped(last, 0x01)});
        }
      }
      // Into the first byte of a text field: a name or version that still
      // reads well.
      cases.push_back({block + "name[0] ^1", flipped(starts_[b] + 40, 0x01)});
    }
    for (const Field& f : kRomFields) cases.push_back({std::string("rom ") + f.name + " ^1", flipped(f.offset + f.width - 1, 1)});
    // Cuts: at every block boundary, inside every header and payload, in
    // the last block's padding.
    for (size_t length : {size_t(0), size_t(1), size_t(64), size_t(127)}) {
      cases.push_back({"cut to " + std::to_string(length) + " bytes", cut(length)});
    }
    for (size_t b = 0; b < blocks_.size(); ++b) {
      const size_t s = starts_[b];
      const size_t payload = blocks_[b].payload.size();
      for (size_t length : {s, s + 1, s + 64, s + 127, s + 128, s + 129, s + 128 + payload / 2, s + 128 + payload - 1,
                            s + 128 + payload}) {
        if (length >= good_.size()) continue;
        cases.push_back({"cut to " + std::to_string(length) + " bytes (block " + std::to_string(b) + ")", cut(length)});
      }
    }
    cases.push_back({"cut by one byte", cut(good_.size() - 1)});
    // Bytes after the last block: too few for a header, and a header's worth.
    for (size_t extra : {size_t(1), size_t(127), size_t(128), size_t(200)}) {
      std::vector<uint8_t> image = good_;
      image.insert(image.end(), extra, 0xFF);
      cases.push_back({std::to_string(extra) + " bytes after the last block", image});
    }
    // A fourth block that the ROM header does not count.
    {
      std::vector<uint8_t> image = good_;
      const std::vector<uint8_t> more = rom_build_block(image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(100, 9)));
      image.insert(image.end(), more.begin(), more.end());
      cases.push_back({"a block the rom header does not count", image});
    }
    for (int delta : {-1, 1}) {
      cases.push_back({"rom blocks " + std::to_string(delta), resealed(kRomBlocks, delta)});
      cases.push_back({"rom length " + std::to_string(delta), resealed(kRomLength, delta)});
    }
    // The data check asked for: a payload bit flipped in any block, a
    // file block (nothing -e installs) included.
    for (size_t b = 0; b < blocks_.size(); ++b) {
      cases.push_back({"block " + std::to_string(b) + " payload ^1 under -f crc", flipped(starts_[b] + 128 + 500, 1),
                       {"-f", "crc"}});
    }
    {
      std::vector<ImageBlock> with_file = blocks_;
      with_file.push_back(image_block(9, ROM_BLK_TYPE_FILE, "notes", pattern_bytes(300, 4)));
      with_file.back().corrupt_payload = true;
      cases.push_back({"a file block failing its data check under -f crc", rom_build_image(ImageRom{}, with_file),
                       {"-f", "crc"}});
    }
    // An open-size stream that decodes to more than its 256 KiB partition.
    {
      LzmaEncodeOptions open;
      open.open_size = true;
      std::vector<ImageBlock> big = blocks_;
      big[1] = image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", lzma_payload(std::vector<uint8_t>(300000, 0x5a), open),
                           ROM_BLK_CT_CYPHER1);
      Damaged c{"an open-size lzma block larger than its partition", rom_build_image(ImageRom{}, big)};
      c.image_fault = false;
      cases.push_back(c);
    }
    return cases;
  }

  TempDir dir;
  std::vector<ImageBlock> blocks_;
  std::vector<uint8_t> good_;
  std::vector<size_t> starts_;  // every block header's position, then the image's end
};

TEST_F(DamagedImage, NoDamageReachesAPartition) {
  // The good image goes in; its simulation files are then filled with
  // other bytes, so that a run that writes anything shows.
  ASSERT_TRUE(rom_write_file(dir.file("in/fw.rom"), good_));
  RunResult r = dry_run({}, "in/fw.rom");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(burnkit({"--check", "in/fw.rom"}).status, 0);
  std::map<std::string, std::vector<uint8_t>> before = simulation_files();
  ASSERT_EQ(before.size(), 3u);
  for (auto& [name, bytes] : before) {
    bytes = pattern_bytes(bytes.size(), 77);
    ASSERT_TRUE(rom_write_file(dir.file(name), bytes));
  }
  const std::vector<Damaged> cases = table();
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rom_write_file(dir.file("in/fw.rom"), c.image));
    r = dry_run(c.options, "in/fw.rom");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out, "");  // at least the line that says why
    EXPECT_EQ(changed_since(before), std::vector<std::string>{}) << r.out;
    std::vector<std::string> check = c.options;
    check.insert(check.end(), {"--check", "in/fw.rom"});
    r = burnkit(check);
    EXPECT_EQ(r.status, c.image_fault ? 1 : 0) << r.out;
    // -s may install the blocks that are whole, but the run still fails.
    std::vector<std::string> skip = c.options;
    skip.push_back("-s");
    r = dry_run(skip, "in/fw.rom");
    EXPECT_EQ(r.status, 1) << r.out;
    changed_since(before);
  }
}

// Whole outputs: one line per problem, then the summary and what the
// device holds (every partition untouched).
TEST_F(DamagedImage, ARefusedImageSaysWhyInOneLineAndWhatTheDeviceHolds) {
  const size_t s2 = starts_[2];
  const std::string none = "installed 0 blocks, 0 bytes in T s\n";
  const std::string stopped = "not installed: block 0 and every block after it\n";
  const std::string all = "mtd0 kernel: untouched; mtd1 rootfs: untouched; mtd2 boot: untouched\n";
  struct Case {
    std::string what;
    std::vector<uint8_t> image;
    std::vector<std::string> options;
    std::string out;
  } const cases[] = {
      {"block 2 type nor-raw -> tool", flipped(s2 + 35, 0x04), {},
       "block 2 not installed: bad header checksum (-f force installs it)\n" + none +
           "failed: block 2 (boot): bad header checksum\n" + stopped + "mtd0 kernel: untouched; mtd1 rootfs: untouched\n"},
      {"cut at the start of block 2", cut(s2), {},
       "rom header says 3 blocks in " + std::to_string(good_.size() - 128) +
           " bytes, the image holds 2 blocks in " + std::to_string(s2 - 128) + " bytes\n" + none + stopped +
           "mtd0 kernel: untouched; mtd1 rootfs: untouched\n"},
      {"block 2 hsize 0xc0, -o 1", flipped(s2 + 7, 0x40), {"-o", "1"},
       "suck ,invalid blk header size,192\n" + none + stopped + "mtd1 rootfs: untouched\n"},
      {"rom length +1", resealed(kRomLength, 1), {},
       "rom header says 3 blocks in " + std::to_string(good_.size() - 128 + 1) +
           " bytes, the image holds 3 blocks in " + std::to_string(good_.size() - 128) + " bytes\n" + none + stopped +
           all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rom_write_file(dir.file("in/fw.rom"), c.image));
    const RunResult r = dry_run(c.options, "in/fw.rom");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(summary_time_masked(r.out), c.out);
  }
}

// A stream cannot be read whole first: cut anywhere, or with a header the
// walk cannot pass, it ends with exit status 1 and a last line that says
// what each partition it reached holds now.
TEST_F(DamagedImage, ACutStreamFailsAndSaysWhatTheDeviceHolds) {
  const size_t s1 = starts_[1], s2 = starts_[2];
  struct Case {
    std::string what;
    std::vector<uint8_t> image;
    std::string last_line;
  } const cases[] = {
      {"cut at the start of block 2", cut(s2), "mtd0 kernel: new; mtd1 rootfs: new"},
      {"cut inside block 2's header", cut(s2 + 64), "mtd0 kernel: new; mtd1 rootfs: new"},
      {"cut inside block 1's payload", cut(s1 + 128 + 1000), "mtd0 kernel: new; mtd1 rootfs: erased, partly written"},
      {"cut in the last block's padding", cut(good_.size() - 1), "mtd0 kernel: new; mtd1 rootfs: new; mtd2 boot: new"},
      {"block 1 hsize 0xc0", flipped(s1 + 7, 0x40), "mtd0 kernel: new"},
      {"rom blocks +1", resealed(kRomBlocks, 1), "mtd0 kernel: new; mtd1 rootfs: new; mtd2 boot: new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rom_write_file(dir.file("in/fw.rom"), c.image));
    const std::string fw = dir.file("in/fw.rom");
    std::vector<std::string> args = {"-m"};
    args.insert(args.end(), kChips.begin(), kChips.end());
    args.insert(args.end(), {"-e", "-"});
    RunOptions from_file;
    from_file.stdin_path = fw.c_str();
    const RunResult r = run_binary(BURNKIT_BIN, args, dir.path(), from_file);
    EXPECT_EQ(r.status, 1) << r.out;
    ASSERT_GE(r.out.size(), c.last_line.size() + 1) << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), c.last_line + "\n") << r.out;
    for (const char* name : {"fake-mtd0-kernel", "fake-mtd1-rootfs", "fake-mtd2-boot"}) {
      std::filesystem::remove(dir.file(name));
    }
  }
}

// Signed, and damaged on disk before the run: the pre-flight reads every
// chunk through the signed chunk list, so nothing is erased.
#ifdef BURNKIT_TEST_MINISIGN
TEST_F(DamagedImage, ASignedImageDamagedBeforeTheRunTouchesNoPartition) {
  ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
  // Blocks of several chunks of the chunk list each.
  for (int b = 0; b < 3; ++b) {
    const std::vector<uint8_t> payload = pattern_bytes(150000 + size_t(b), uint32_t(b) + 1);
    std::ofstream(dir.file("in/b" + std::to_string(b)), std::ios::binary)
        << std::string(payload.begin(), payload.end());
  }
  const RunResult made = run_binary(
      MKROM_BIN,
      {"-o", "in/fw.rom", "--sign", "maker.key", "--block", "file=in/b0,type=nand-raw,id=0,name=kernel", "--block",
       "file=in/b1,type=nand-raw,id=1,name=rootfs", "--block", "file=in/b2,type=nor-raw,id=2,name=boot"},
      dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(shell("rm maker.key"), 0);
  const std::vector<std::string> trust = {"--pubkey", "maker.pub"};
  RunResult r = dry_run({}, "in/fw.rom", trust);
  ASSERT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::vector<uint8_t>> before = simulation_files();
  ASSERT_EQ(before.size(), 4u);  // and the public key
  for (auto& [name, bytes] : before) {
    if (name == "maker.pub") continue;
    bytes = pattern_bytes(bytes.size(), 77);
    ASSERT_TRUE(rom_write_file(dir.file(name), bytes));
  }
  const std::vector<uint8_t> signed_image = read_file_bytes(dir.file("in/fw.rom"));
  // One bit in the last block's payload, in its last byte, and in block 0.
  for (size_t at : {signed_image.size() - 1000, signed_image.size() - 1, size_t(ROM_HEADER_SIZE * 2 + 10)}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> image = signed_image;
    image[at] ^= 1;
    ASSERT_TRUE(rom_write_file(dir.file("in/fw.rom"), image));
    r = dry_run({}, "in/fw.rom", trust);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(changed_since(before), std::vector<std::string>{}) << r.out;
    // Damaged before the run, not during it.
    EXPECT_EQ(r.out.find("changed during the run"), std::string::npos) << r.out;
    EXPECT_EQ(burnkit({"--check", "in/fw.rom", "--pubkey", "maker.pub"}).status, 1);
  }
}
#endif

}  // namespace
