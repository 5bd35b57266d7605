// SPDX-License-Identifier: Apache-2.0
// Images built by mkrom read back by burnkit: every cypher type over payload
// lengths around the 65536-byte chunk boundary, extracted decoded (-x) and
// as block files (-x -g) that reopen on their own (-i), and the same block
// written stand-alone by mkrom --block-file.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/mkrom_fixture.h"

namespace {

const char* const kCyphers[] = {"none", "cypher1", "cypher2", "cypher3", "cypher4", "AES", "DES"};
const size_t kLengths[] = {1, 16, 17, 65535, 65536, 65537, 3 * 65536 + 5};
constexpr size_t kCount = sizeof kLengths / sizeof kLengths[0];

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MkromRoundTrip : public MkromTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string desc(size_t i, const std::string& cypher) {
    return join_desc({"file=in" + std::to_string(i), "type=nand-raw", "id=" + std::to_string(i + 1),
                      "name=b" + std::to_string(i), "cypher=" + cypher, i % 2 ? "check=checksum" : "check=crc"});
  }
  std::string extracted(size_t i) {
    return std::to_string(i) + "-" + std::to_string(i + 1) + "-nand-raw-b" + std::to_string(i);
  }
};

TEST_P(MkromRoundTrip, EveryLengthExtractsAsItWentInAndAsBlockFiles) {
  const std::string cypher = GetParam();
  std::vector<std::string> args = {"-o", "all.rom"};
  for (size_t i = 0; i < kCount; ++i) {
    put("in" + std::to_string(i), pattern_bytes(kLengths[i], uint32_t(i + 7)));
    args.push_back("--block");
    args.push_back(desc(i, cypher));
  }
  RunResult made = mkrom(args);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out + made.err, "");

  // Decoded, with every header checksum and data check confirmed by burnkit.
  subdir("plain");
  RunResult x = burnkit({"-x", "../all.rom", "-f", "crc"}, "plain");
  ASSERT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(count_of(x.out, "blk good hcrc   :"), kCount) << x.out;
  EXPECT_EQ(count_of(x.out, "blk good verify :"), kCount) << x.out;
  EXPECT_EQ(count_of(x.out, "blk cypher      :" + cypher + "\n"), kCount) << x.out;
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(get("plain/" + extracted(i)), pattern_bytes(kLengths[i], uint32_t(i + 7)))
        << cypher << " length " << kLengths[i];
  }

  // With headers: each file is a block file that burnkit reopens, and it is
  // byte for byte what mkrom --block-file writes for the same description.
  subdir("whole");
  RunResult g = burnkit({"-x", "../all.rom", "-g"}, "whole");
  ASSERT_EQ(g.status, 0) << g.out;
  for (size_t i = 0; i < kCount; ++i) {
    const std::string file = "whole/" + extracted(i);
    RunResult info = burnkit({"-i", file, "-f", "crc"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(info.out.rfind("============block 0================\nblk offset      :0\n", 0), 0u) << info.out;
    EXPECT_NE(info.out.find("blk good verify :"), std::string::npos) << info.out;
    EXPECT_EQ(count_of(info.out, "============block"), 1u);

    const std::string single = "single" + std::to_string(i);
    RunResult b = mkrom({"--block-file", "-o", single, "--block", desc(i, cypher)});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(get(single), get(file)) << cypher << " length " << kLengths[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Cyphers, MkromRoundTrip, ::testing::ValuesIn(kCyphers));

// An empty payload is a block of total 128 for every cypher type but
// cypher1 (whose stored form is at least the 13-byte LZMA header). burnkit
// shows it and copies it with its header; its decoded extraction fails,
// which is burnkit's rule for an empty block, not a fault of the image.
TEST_F(MkromTest, EmptyPayloadsMakeValidBlocks) {
  put("empty", {});
  for (const char* cypher : kCyphers) {
    SCOPED_TRACE(cypher);
    RunResult made = mkrom({"-o", "e.rom", "-b", std::string("file=empty,type=bin,name=e,cypher=") + cypher});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<WalkedBlock> blocks = walk_blocks(get("e.rom"), ROM_HEADER_SIZE);
    ASSERT_EQ(blocks.size(), 1u);
    const bool lzma = std::string(cypher) == "cypher1";
    if (lzma) {
      EXPECT_GE(blocks[0].header.length, 13u);
    } else {
      EXPECT_EQ(blocks[0].header.length, 0u);
    }
    EXPECT_EQ(blocks[0].header.total, 128u + (blocks[0].header.length + 15u) / 16u * 16u);

    RunResult info = burnkit({"-i", "e.rom", "-f", "crc"});
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("blk good hcrc   :"), std::string::npos);
    EXPECT_NE(info.out.find("blk good verify :"), std::string::npos);

    subdir("g");
    RunResult g = burnkit({"-x", "../e.rom", "-g"}, "g");
    EXPECT_EQ(g.status, 0) << g.out;
    EXPECT_EQ(burnkit({"-i", "g/0-0-bin-e"}).status, 0);

    subdir("d");
    RunResult d = burnkit({"-x", "../e.rom"}, "d");
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("d/0-0-bin-e")));
    EXPECT_TRUE(get("d/0-0-bin-e").empty());
  }
}

// A known size, a known size followed by an end mark, and an open size
// ended by the mark all decode to the whole input.
TEST_F(MkromTest, LzmaSizeModesDecodeCompletely) {
  const std::vector<uint8_t> data = pattern_bytes(3 * 65536 + 5, 3);
  put("in", data);
  for (const char* keys : {"", ",end-mark=yes", ",open-size=yes"}) {
    SCOPED_TRACE(keys);
    RunResult made = mkrom({"-o", "z.rom", "-b", std::string("file=in,type=nor,id=2,name=z,cypher=c1") + keys});
    ASSERT_EQ(made.status, 0) << made.err;
    std::filesystem::remove(dir.file("0-2-nor-raw-z"));
    RunResult x = burnkit({"-x", "z.rom"});
    EXPECT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(get("0-2-nor-raw-z"), data);
  }
}

// The ROM header as burnkit shows it, texts filling their whole fields.
TEST_F(MkromTest, RomHeaderFieldsShowAsGiven) {
  put("k", pattern_bytes(100));
  RunResult made = mkrom({"-o", "h.rom", "--dev-id", "0x1234", "--dev-name", "sixteen-chars-xx", "--oem-name",
                          "OEM", "--rom-version", "twenty-four-characters-x", "--flags", "force,crc", "-b",
                          "file=k,type=nand-oob,id=5", "-b", "file=k,type=exe,id=6,name=again"});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<uint8_t> image = get("h.rom");
  ASSERT_GE(image.size(), ROM_HEADER_SIZE);
  char hcrc[16];
  std::snprintf(hcrc, sizeof hcrc, "0x%08x", format_get_be32(image.data() + 8));
  RunResult info = burnkit({"-I", "h.rom"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out,
            "============ROM<h.rom>=============\n"
            "rom magic       :0xad24ec0b\n"
            "rom hsize       :128\n"
            "rom hcrc        :" + std::string(hcrc) + "\n"
            "rom format      :0x00000002\n"
            "rom flags       :0x00000101\n"
            "rom lenght      :480\n"
            "rom verify      :0xffffffff\n"
            "rom blocks      :2\n"
            "rom dev id      :4660\n"
            "rom dev name    :sixteen-chars-xx\n"
            "rom oem name    :OEM\n"
            "rom version     :twenty-four-characters-x\n");
}

}  // namespace
