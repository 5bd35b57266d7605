// SPDX-License-Identifier: Apache-2.0
// What mkrom writes, byte for byte: images and block files identical to the
// ones the test image builder assembles in memory, cypher1 payloads whose
// LZMA header carries the settings asked for, and the ways of describing
// blocks (command line, manifest, aliases, escapes).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_file.h"
#include "codec/lzma_decode.h"
#include "codec/scramble.h"
#include "common/unique_fd.h"
#include "format/vocab.h"
#include "tests/support/scramble_with.h"
#include "tools/mkrom/texts.h"
#include "tests/e2e/mkrom_fixture.h"

namespace {

// Runs the mkrom binary on small patterned inputs in the fixture's temporary directory and judges
// the files it leaves there. Whole images and block files are compared with ones built in memory
// from the same fields. For cypher1 the compressed bytes are not predicted: the tests cut the
// payload out of the image, check its LZMA header fields and decode it again. Manifest order is
// read from the walked block headers, and the printed report and help are checked as text. Each
// test puts its own inputs before it runs mkrom, since descriptions name files relative to that
// directory.
TEST_F(MkromTest, RomMatchesTheTestImageBuilder) {
  const std::vector<uint8_t> a = pattern_bytes(17, 1), b = pattern_bytes(65537, 2), c = pattern_bytes(100000, 3);
  put("a", a);
  put("b", b);
  put("c", c);
  // The first name and version fill their 16 and 24 byte fields to the last byte. The cypher words
  // mix short, long, upper and lower case spellings, and id=, name=, check= and data= are each
  // left out somewhere so that defaults show.
  RunResult made = mkrom({"-o", "o.rom", "--dev-id", "42", "--dev-name", "devboard", "--oem-name", "burnkit",
                          "--version-text", "1.0.0", "--flags", "tool",
                          "-b", "file=a,type=none,name=exactly16charsxx,version=exactly-twenty-four-xxxx,check=crc",
                          "-b", "file=b,type=nand-oob,id=9,name=b,cypher=c2,check=none,data=file",
                          "-b", "file=c,type=script,id=2147483647,name=c,cypher=AES,check=checksum,flags=force+tool",
                          "-b", "file=a,type=tool,id=1,name=d,cypher=des,flags=0x10",
                          "-b", "file=b,type=nand-raw,id=3,name=e,cypher=cypher3",
                          "-b", "file=c,type=file,id=4,name=f,cypher=C4,check=checksum",
                          "-b", "file=b,type=ubi,id=5,name=rootfs,cypher=c3",
                          "-b", "file=a,type=ubi-volume,id=5,volume=rootfs_a"});
  ASSERT_EQ(made.status, 0) << made.err;

  ImageRom rom;
  rom.dev_id = 42;
  rom.dev_name = "devboard";
  rom.oem_name = "burnkit";
  rom.version = "1.0.0";
  rom.flags = ROM_FLAG_TOOL;
  // Only the cypher3 and cypher4 payloads are expected scrambled; for cypher2, AES and DES the
  // input is stored as it is and just the type is recorded. A block without check= gets
  // ROM_FLAG_CRC, to which flags=0x10 is added, while check=none leaves 0. The volume= text lands
  // in the name field.
  const std::vector<ImageBlock> blocks = {
      {.type = ROM_BLK_TYPE_NONE, .id = 0, .name = "exactly16charsxx", .version = "exactly-twenty-four-xxxx",
       .cypher = ROM_BLK_CT_NONE, .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CRC, .payload = a},
      {.type = ROM_BLK_TYPE_NAND_OOB, .id = 9, .name = "b", .version = "", .cypher = ROM_BLK_CT_CYPHER2,
       .data_type = ROM_BLK_DATA_FILE, .flags = 0, .payload = b},
      {.type = ROM_BLK_TYPE_SCRIPT, .id = 2147483647, .name = "c", .version = "", .cypher = ROM_BLK_CT_AES,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CHECKSUM | ROM_FLAG_FORCE | ROM_FLAG_TOOL, .payload = c},
      {.type = ROM_BLK_TYPE_TOOL, .id = 1, .name = "d", .version = "", .cypher = ROM_BLK_CT_DES,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CRC | 0x10, .payload = a},
      {.type = ROM_BLK_TYPE_NAND_RAW, .id = 3, .name = "e", .version = "", .cypher = ROM_BLK_CT_CYPHER3,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CRC, .payload = scrambled(b, ROM_BLK_CT_CYPHER3)},
      {.type = ROM_BLK_TYPE_FILE, .id = 4, .name = "f", .version = "", .cypher = ROM_BLK_CT_CYPHER4,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CHECKSUM, .payload = scrambled(c, ROM_BLK_CT_CYPHER4)},
      {.type = ROM_BLK_TYPE_UBI, .id = 5, .name = "rootfs", .version = "", .cypher = ROM_BLK_CT_CYPHER3,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CRC, .payload = scrambled(b, ROM_BLK_CT_CYPHER3)},
      {.type = ROM_BLK_TYPE_UBI_VOLUME, .id = 5, .name = "rootfs_a", .version = "", .cypher = ROM_BLK_CT_NONE,
       .data_type = ROM_BLK_DATA_RAW, .flags = ROM_FLAG_CRC, .payload = a},
  };

  EXPECT_EQ(get("o.rom"), rom_build_image(rom, blocks));
}

TEST_F(MkromTest, BlockFileMatchesTheTestBlockBuilder) {
  // With the 128-byte header this makes 65663 bytes, so a single padding byte brings the block to
  // 65664, a multiple of 16.
  const std::vector<uint8_t> data = pattern_bytes(65535, 4);
  put("in", data);
  RunResult made = mkrom({"-B", "-o", "blk", "-b", "file=in,type=nor-raw,id=7,version=2,cypher=c4"});
  ASSERT_EQ(made.status, 0) << made.err;
  // The name defaults to the input's base name.
  EXPECT_EQ(get("blk"), rom_build_block({.type = ROM_BLK_TYPE_NOR_RAW, .id = 7, .name = "in", .version = "2",
                                         .cypher = ROM_BLK_CT_CYPHER4, .data_type = ROM_BLK_DATA_RAW,
                                         .flags = ROM_FLAG_CRC, .payload = scrambled(data, ROM_BLK_CT_CYPHER4)}));
}

// The stored cypher1 payload of the only block of an image.
struct LzmaPayload {
  // Packs three settings as (pb * 5 + lp) * 9 + lc; pb 2, lp 0, lc 3 give 93.
  uint8_t props;
  uint32_t dict;
  // Decoded length; all 64 bits set means that the header leaves it open.
  uint64_t size;
  // The whole payload with its LZMA header still in front, ready to be decoded or patched.
  std::vector<uint8_t> stored;
};

// Returns an all-zero result unless the image holds exactly one block with room for an LZMA
// header. Callers notice this through size, which is 0 and never matches their input.
LzmaPayload stored_lzma_payload(const std::vector<uint8_t>& image) {
  LzmaPayload p{};
  std::vector<WalkedBlock> blocks = walk_blocks(image, ROM_HEADER_SIZE);
  if (blocks.size() != 1 || blocks[0].stored.size() < LZMA_HEADER_SIZE) return p;
  const std::vector<uint8_t>& s = blocks[0].stored;
  p.props = s[0];
  // Little-endian. The bytes are widened before the shift because s[4] << 24 would overflow a
  // signed int from 0x80 on.
  p.dict = uint32_t(s[1]) | uint32_t(s[2]) << 8 | uint32_t(s[3]) << 16 | uint32_t(s[4]) << 24;
  // Little-endian in s[5] to s[12], folded from the top byte down: 300000 is stored as E0 93 04
  // and zeros, and p.size grows through 0x04 and 0x0493 to 0x0493E0.
  for (int i = 7; i >= 0; --i) p.size = (p.size << 8) | s[5 + i];
  p.stored = s;
  return p;
}

struct Collected {
  std::vector<uint8_t> bytes;
};

// Output callback for the decoder: context is the Collected to fill. Chunks are appended in order
// of arrival, and returning the full length reports the chunk as taken.
int32_t collect(void* context, const uint8_t* data, uint32_t length) {
  auto* c = static_cast<Collected*>(context);
  c->bytes.insert(c->bytes.end(), data, data + length);
  return static_cast<int32_t>(length);
}

// Decodes a stored cypher1 payload with burnkit's LZMA adapter.
int32_t decode_stored(const std::string& path, const std::vector<uint8_t>& stored, Collected* out) {
  // -100 is this helper's own mark for a file it could not write; it equals neither a decoded
  // length nor the -14 expected below, so the calling test fails.
  if (!rom_write_file(path, stored)) return -100;
  UniqueFd fd(open(path.c_str(), O_RDONLY));
  int32_t result = 0;
  // The region starts at offset 0 because the file holds the bare payload without its block
  // header. What the decoder prints is captured to keep it out of the test's output.
  capture_stdout([&] { result = codec_lzma_decode_region(PlainImage(fd.get()), 0, uint32_t(stored.size()), collect, out); });
  return result;
}

TEST_F(MkromTest, LzmaHeaderCarriesTheSettings) {
  const std::vector<uint8_t> data = pattern_bytes(300000, 5);
  put("in", data);
  // The input's 300000 bytes lie between the dictionary sizes asked for: 64K is smaller and must
  // be kept, 1M and 8M are larger and must shrink. Rows with both options and keys show that the
  // block's key wins: lc=4,lp=4,pb=4 over --lc 1 gives (4 * 5 + 4) * 9 + 4 = 220.
  struct Case {
    std::vector<std::string> options;
    // Appended directly to the description, hence the leading comma.
    const char* keys;
    uint8_t props;
    uint32_t dict;  // 0: shrunk to the input, below the requested size
    // Upper bound for the shrunk size, read only when dict is 0.
    uint32_t requested;
  } const kCases[] = {
      {{}, "", (2 * 5 + 0) * 9 + 3, 0, 8u << 20},
      {{"--lc", "0", "--lp", "2", "--pb", "0"}, "", (0 * 5 + 2) * 9 + 0, 0, 8u << 20},
      {{"--lc", "1"}, ",lc=4,lp=4,pb=4", (4 * 5 + 4) * 9 + 4, 0, 8u << 20},
      {{"--dict", "64K"}, "", 93, 65536, 65536},
      {{"--dict", "64K"}, ",dict=1M,level=1", 93, 0, 1u << 20},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("keys ") + c.keys);
    std::vector<std::string> args = {"-o", "z.rom", "-b", std::string("file=in,type=bin,cypher=cypher1") + c.keys};
    // The options follow the -b they apply to, so mkrom has to settle a block's defaults after
    // reading the whole command line.
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult made = mkrom(args);
    ASSERT_EQ(made.status, 0) << made.err;
    LzmaPayload p = stored_lzma_payload(get("z.rom"));
    EXPECT_EQ(p.props, c.props);
    if (c.dict != 0) {
      EXPECT_EQ(p.dict, c.dict);
    } else {
      // The exact shrunk size is left open: it must cover the whole input yet stay below the
      // request, so 300000 <= dict < 1048576 in the last row.
      EXPECT_GE(p.dict, data.size());
      EXPECT_LT(p.dict, c.requested);
    }
    EXPECT_EQ(p.size, data.size());
    Collected out;
    // The decoder takes lc, lp and pb from the header, so a header that disagreed with the stream
    // would not give the input back.
    EXPECT_EQ(decode_stored(dir.file("payload"), p.stored, &out), int32_t(data.size()));
    EXPECT_EQ(out.bytes, data);
  }
}

// The end mark is there exactly when asked for: with it, the payload also
// decodes when its size field is opened; without it, that decode fails.
TEST_F(MkromTest, EndMarkIsWrittenOnlyWhenAsked) {
  const std::vector<uint8_t> data = pattern_bytes(70000, 6);
  put("in", data);
  for (bool mark : {false, true}) {
    SCOPED_TRACE(mark);
    std::string desc = std::string("file=in,type=bin,cypher=c1,end-mark=") + (mark ? "yes" : "no");
    ASSERT_EQ(mkrom({"-o", "z.rom", "-b", desc}).status, 0);
    LzmaPayload p = stored_lzma_payload(get("z.rom"));
    // The size is written with and without the mark. This also guards the memset below: a zeroed
    // result from the helper has no bytes to overwrite.
    ASSERT_EQ(p.size, data.size());
    // Opens the size field, bytes 5 to 12, so that the decoder can no longer stop by counting.
    std::memset(p.stored.data() + 5, 0xFF, 8);
    Collected out;
    int32_t result = decode_stored(dir.file("payload"), p.stored, &out);
    if (mark) {
      EXPECT_EQ(result, int32_t(data.size()));
      EXPECT_EQ(out.bytes, data);
    } else {
      EXPECT_EQ(result, -14);
    }
  }
  ASSERT_EQ(mkrom({"-o", "o.rom", "--open-size", "-b", "file=in,type=bin,cypher=c1"}).status, 0);
  // With --open-size mkrom writes the open value itself. A failed lookup would give 0, so it
  // cannot pass for this.
  EXPECT_EQ(stored_lzma_payload(get("o.rom")).size, ~uint64_t(0));
}

TEST_F(MkromTest, ManifestLinesAndBlockOptionsKeepTheirOrder) {
  put("a", pattern_bytes(10, 1));
  put("k", pattern_bytes(20, 2));
  // A comma in the directory name forces the manifest to escape it, as a bare comma would end the
  // value.
  subdir("dir,x");
  put("dir,x/r", pattern_bytes(5000, 3));
  put("b", pattern_bytes(40, 4));
  // Covers a comment, spaces after commas, a CRLF line end, an empty and a blank line, and a last
  // line without a newline. The C++ literal \\, is \, in the file.
  const std::string manifest =
      "# kernel first, then the root file system\n"
      "file=k, type=nand-raw, id=3, name=kernel\\, v2, version=1.0\r\n"
      "\n"
      "   \n"
      "file=dir\\,x/r,type=nor,id=4,cypher=c1,lc=0\n"
      "file=dir\\,x/r,type=nor,id=5,cypher=c1";  // no newline at the end
  put("m.list", std::vector<uint8_t>(manifest.begin(), manifest.end()));
  // The manifest stands between two -b options, so its three blocks must land between theirs: 1 +
  // 3 + 1 = 5.
  RunResult made = mkrom({"-o", "o.rom", "--lc", "2", "-b", "file=a,type=bin", "--manifest", "m.list", "-b",
                          "file=b,type=script,name=b\\\\c"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<WalkedBlock> blocks = walk_blocks(get("o.rom"), ROM_HEADER_SIZE);
  ASSERT_EQ(blocks.size(), 5u);
  const char* const names[] = {"a", "kernel, v2", "r", "r", "b\\c"};
  const uint32_t types[] = {ROM_BLK_TYPE_BIN, ROM_BLK_TYPE_NAND_RAW, ROM_BLK_TYPE_NOR_RAW, ROM_BLK_TYPE_NOR_RAW,
                            ROM_BLK_TYPE_SCRIPT};
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(format_text(blocks[i].header.name, ROM_BLK_NAME_SIZE).text, std::string(names[i])) << i;
    EXPECT_EQ(blocks[i].header.type, types[i]) << i;
  }
  // This line ended in CRLF; a carriage return left on the value would show here.
  EXPECT_EQ(format_text(blocks[1].header.version, ROM_BLK_VERSION_SIZE).text, std::string("1.0"));
  EXPECT_EQ(blocks[1].header.id, 3);
  // Byte 0 of a cypher1 payload is the LZMA properties byte: 90 for this block, 92 for the next,
  // which has no lc= of its own.
  EXPECT_EQ(blocks[2].stored[0], (2 * 5 + 0) * 9 + 0);  // the block's lc=0 over --lc 2
  EXPECT_EQ(blocks[3].stored[0], (2 * 5 + 0) * 9 + 2);  // --lc 2
}

TEST_F(MkromTest, VerboseRunPrintsOneLinePerBlock) {
  // 128 + 17 = 145 bytes are padded to a total of 160. Two such blocks make length 320, and the
  // 128-byte ROM header brings the file to 448.
  put("k", pattern_bytes(17, 1));
  RunResult made = mkrom({"-v", "-o", "o.rom", "-b", "file=k,type=nand-raw,id=3,name=kernel,check=none", "-b",
                          "file=k,type=nor,id=4,check=checksum"});
  ASSERT_EQ(made.status, 0) << made.err;
  // check=checksum is the plain sum of the stored bytes, which equal the input here because the
  // block has no cypher.
  uint32_t sum = 0;
  for (uint8_t v : pattern_bytes(17, 1)) sum += v;
  char expected[512];
  std::snprintf(expected, sizeof expected,
                "block 0: kernel, type nand-raw, id 3, cypher none, input 17, length 17, total 160, verify 0xffffffff\n"
                "block 1: k, type nor-raw, id 4, cypher none, input 17, length 17, total 160, verify 0x%08x\n"
                "rom: o.rom, 2 blocks, length 320, 448 bytes\n",
                sum);
  EXPECT_EQ(made.out, expected);
  EXPECT_EQ(made.err, "");

  made = mkrom({"-v", "-B", "-o", "b.blk", "-b", "file=k,type=bin"});
  ASSERT_EQ(made.status, 0) << made.err;
  // Skips the block's own line and compares the summary; 160 bytes is the block alone, with no ROM
  // header.
  EXPECT_EQ(made.out.substr(made.out.find('\n') + 1), "block file: b.blk, 160 bytes\n");
}

// The help lists the words of type= and cypher=; a type added to the
// vocabulary tables must be documented there too.
TEST(MkromHelp, NamesEveryBlockTypeAndCypherTypeOfTheTables) {
  const std::string help = MKROM_HELP_TEXT;
  const size_t type_key = help.find("  type=WORD"), cypher_key = help.find("  cypher=WORD");
  // Both must be found before the cuts below, as substr throws for a start of npos.
  ASSERT_NE(type_key, std::string::npos);
  ASSERT_NE(cypher_key, std::string::npos);
  // Each list is cut at the key that follows it, so a word such as "none", which several keys
  // share, counts only where it belongs.
  const std::string types = help.substr(type_key, help.find("  id=N", type_key) - type_key);
  const std::string cyphers = help.substr(cypher_key, help.find("  check=WORD", cypher_key) - cypher_key);
  // A whole word of the list: "nor" must not count for "nor-raw".
  auto lists = [](const std::string& text, const std::string& word) {
    // Goes on after a hit that was just the start of a longer word, so " nor-raw" does not hide a
    // later " nor,".
    for (size_t at = text.find(" " + word); at != std::string::npos; at = text.find(" " + word, at + 1)) {
      // The index is at most text.size(), where a std::string yields a null character, so a word
      // at the very end reads as not listed.
      const char after = text[at + 1 + word.size()];
      if (after == ',' || after == ' ' || after == '\n') return true;
    }
    return false;
  };
  for (size_t i = 0; i < ROM_BLOCK_TYPE_COUNT; ++i) {
    EXPECT_TRUE(lists(types, ROM_BLOCK_TYPES[i].name)) << ROM_BLOCK_TYPES[i].name;
  }
  for (size_t i = 0; i < ROM_CYPHER_TYPE_COUNT; ++i) {
    EXPECT_TRUE(lists(cyphers, ROM_CYPHER_TYPES[i].name)) << ROM_CYPHER_TYPES[i].name;
  }
}

TEST_F(MkromTest, HelpAndVersionSucceed) {
  RunResult help = mkrom({"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.out.rfind("Usage: mkrom [OPTION]... -o FILE --block DESC [--block DESC]...\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(mkrom({"-h"}).out, help.out);
  RunResult version = mkrom({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mkrom 1.0.5.0\n", 0), 0u) << version.out;
}

}  // namespace
