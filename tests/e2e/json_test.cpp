// SPDX-License-Identifier: Apache-2.0
// --json as a script reads it: one document on standard output, parsed here
// with a JSON parser and held against the labelled listing it mirrors, the
// summary line and the files and exit status of the same run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <map>
#include <sstream>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// Each test builds an image file in its own directory, runs the real binary on it and checks the
// parsed document against the rest of that run: exit status, standard error, files written, or a
// second run without --json. GoogleTest makes a fresh fixture object for each test, so no test
// sees files another one wrote.
class JsonOutput : public ::testing::Test {
 protected:
  // Runs with the temporary directory as working directory, so arguments name images by bare file
  // name and output files land where dir.file() finds them.
  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path()); }
  // Returns void because ASSERT_TRUE needs that. A failed write ends this helper, not the calling
  // test, which then goes on and fails at its own checks.
  void write_image(const std::string& name, const std::vector<ImageBlock>& blocks) {
    ASSERT_TRUE(rom_write_file(dir.file(name), rom_build_image(ImageRom{}, blocks)));
  }
  // The document of a run: standard output must parse whole as one.
  static Json document(const RunResult& r) {
    // The false turns exceptions off: a syntax error, or any text before or after the document,
    // yields a discarded value that the next check reports with the output.
    const Json d = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(d.is_discarded()) << "not one JSON document:\n" << r.out;
    EXPECT_EQ(r.out.back(), '\n');
    return d;
  }
  TempDir dir;
};

// The labelled lines of a listing, section by section: "rom" and then one
// map per block, label -> text after the colon.
struct Listing {
  // Values stay as the text that was printed, so the tests turn the JSON side into text and
  // compare strings.
  std::map<std::string, std::string> rom;
  // In the order of the separator lines, so entry i belongs beside entry i of the document's
  // "blocks".
  std::vector<std::map<std::string, std::string>> blocks;
};

// Relies on the fixed layout of the labelled lines: a label padded to 16 columns, the colon at
// index 16, the value from index 17. A repeated label within a section keeps its last value.
Listing parse_listing(const std::string& out) {
  Listing l;
  std::istringstream in(out);
  std::string line;
  // Lines before the first block separator belong to the ROM header.
  std::map<std::string, std::string>* section = &l.rom;
  while (std::getline(in, line)) {
    // Tested before the general "====" skip below, which would match this line too and leave the
    // block's fields in the previous section.
    if (line.rfind("============block", 0) == 0) {
      l.blocks.emplace_back();
      // Taken anew after each emplace_back, since growing the vector can move its elements and
      // leave an older pointer dangling.
      section = &l.blocks.back();
      continue;
    }
    const size_t colon = line.find(':');
    // Drops rulers and message lines. With no colon before index 16 and one at or after it, the
    // line has at least 17 characters, so the cuts at 16 and 17 stay within it.
    if (line.rfind("====", 0) == 0 || colon == std::string::npos || colon < 16) continue;
    std::string label = line.substr(0, 16);
    // Cuts only the trailing padding: "rom magic" loses its seven blanks, while the double space
    // inside "blk bad  hcrc" stays part of the key.
    label.erase(label.find_last_not_of(' ') + 1);
    (*section)[label] = line.substr(17);
  }
  return l;
}

// Matches the listing's form: at least eight lower-case digits, so 0x80 becomes "0x00000080". A
// 32-bit value takes 11 bytes of the buffer, terminator included.
std::string hex(uint64_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
  return text;
}

// Runs the same listing with and without --json and compares them field by field. The four blocks
// differ on purpose: one sound, one with a bad header checksum, one with a payload that fails its
// checksum, and a script. Labels are looked up with at(), exactly as printed, spelling and spacing
// included; a missing one throws and fails the test.
TEST_F(JsonOutput, TheListingHoldsEveryFieldTheLabelledLinesShow) {
  ImageBlock damaged = image_block(2, ROM_BLK_TYPE_NAND_OOB, "rootfs", pattern_bytes(5000, 2), ROM_BLK_CT_CYPHER3);
  damaged.bad_hcrc = true;
  ImageBlock corrupted = image_block(3, ROM_BLK_TYPE_NOR_RAW, "boot", pattern_bytes(300, 3));
  corrupted.flags = ROM_FLAG_CHECKSUM;
  corrupted.corrupt_payload = true;
  write_image("fw.rom", {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(1000, 1)), damaged, corrupted,
                         image_block(4, ROM_BLK_TYPE_SCRIPT, "post", pattern_bytes(10, 4))});
  const RunResult text = burnkit({"-i", "fw.rom", "-f", "crc"});
  const RunResult json = burnkit({"-i", "fw.rom", "-f", "crc", "--json"});
  // Asked to check, a listing that shows damaged blocks fails.
  ASSERT_EQ(text.status, 1);
  EXPECT_EQ(json.status, 1);
  // The data check's own line is a message: on standard error, where every
  // line goes when standard output carries the document.
  EXPECT_NE(json.err.find("invalid verify,"), std::string::npos) << json.err;
  const Json d = document(json);
  const Listing l = parse_listing(text.out);

  EXPECT_EQ(d["image"], "fw.rom");
  EXPECT_EQ(d["mode"], "all-info");
  EXPECT_EQ(d["ok"], false);
  EXPECT_EQ(d["kind"], "rom");
  const Json& rom = d["rom"];
  EXPECT_EQ(hex(rom["magic"]), l.rom.at("rom magic"));
  // std::to_string is overloaded for several number types, so the JSON value needs an explicit
  // get; hex() takes one type and converts by itself.
  EXPECT_EQ(std::to_string(rom["hsize"].get<uint32_t>()), l.rom.at("rom hsize"));
  EXPECT_EQ(hex(rom["hcrc"]), l.rom.at("rom hcrc"));
  EXPECT_EQ(hex(rom["format"]), l.rom.at("rom format"));
  EXPECT_EQ(hex(rom["flags"]), l.rom.at("rom flags"));
  EXPECT_EQ(std::to_string(rom["length"].get<uint32_t>()), l.rom.at("rom lenght"));
  EXPECT_EQ(hex(rom["verify"]), l.rom.at("rom verify"));
  EXPECT_EQ(std::to_string(rom["blocks"].get<uint32_t>()), l.rom.at("rom blocks"));
  EXPECT_EQ(std::to_string(rom["dev_id"].get<uint32_t>()), l.rom.at("rom dev id"));
  EXPECT_EQ(rom["dev_name"], l.rom.at("rom dev name"));
  EXPECT_EQ(rom["oem_name"], l.rom.at("rom oem name"));
  EXPECT_EQ(rom["version"], l.rom.at("rom version"));

  // Must hold before the loop: operator[] on a const Json does not check its index.
  ASSERT_EQ(d["blocks"].size(), l.blocks.size());
  // Equal sizes alone would also pass if both sides were empty.
  ASSERT_EQ(l.blocks.size(), 4u);
  for (size_t i = 0; i < l.blocks.size(); ++i) {
    const Json& b = d["blocks"][i];
    const auto& t = l.blocks[i];
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(b["index"], i);
    EXPECT_EQ(std::to_string(b["offset"].get<int32_t>()), t.at("blk offset"));
    EXPECT_EQ(hex(b["magic"]), t.at("blk magic"));
    EXPECT_EQ(std::to_string(b["hsize"].get<uint32_t>()), t.at("blk hsize"));
    // The listing tells a good header checksum from a bad one by the label alone, so the label
    // present gives the expected boolean and the key for the value.
    const bool good_hcrc = t.count("blk good hcrc") == 1;
    EXPECT_EQ(b["hcrc_good"], good_hcrc);
    EXPECT_EQ(hex(b["hcrc"]), t.at(good_hcrc ? "blk good hcrc" : "blk bad  hcrc"));
    EXPECT_EQ(hex(b["flags"]), t.at("blk flags"));
    EXPECT_EQ(std::to_string(b["length"].get<uint32_t>()), t.at("blk lenght"));
    EXPECT_EQ(std::to_string(b["total"].get<uint32_t>()), t.at("blk total"));
    const std::string verify = b["verify_result"];
    // The result word picks the label that must carry the value; anything but "good" or "bad" has
    // to match the "none" label.
    const std::string verify_label = verify == "good" ? "blk good verify" : verify == "bad" ? "blk bad  verify"
                                                                                              : "blk none verify";
    ASSERT_EQ(t.count(verify_label), 1u) << verify;
    EXPECT_EQ(hex(b["verify"]), t.at(verify_label));
    EXPECT_EQ(std::to_string(b["type"].get<uint32_t>()), t.at("blk type"));
    EXPECT_EQ(std::to_string(b["id"].get<int32_t>()), t.at("blk id"));
    EXPECT_EQ(b["name"], t.at("blk name"));
    EXPECT_EQ(b["version"], t.at("blk version"));
    EXPECT_EQ(b["cypher_name"], t.at("blk cypher"));
    EXPECT_EQ(b["data_type_name"], t.at("blk data"));
  }
  // What the lines show as numbers or not at all, the document names.
  EXPECT_EQ(d["blocks"][0]["type_name"], "nand-raw");
  EXPECT_EQ(d["blocks"][0]["check_kind"], "crc");
  EXPECT_EQ(d["blocks"][0]["verify_result"], "good");
  EXPECT_EQ(d["blocks"][1]["type_name"], "nand-oob");
  EXPECT_EQ(d["blocks"][1]["hcrc_good"], false);
  EXPECT_EQ(d["blocks"][1]["cypher"], 3);
  EXPECT_EQ(d["blocks"][2]["check_kind"], "checksum");
  EXPECT_EQ(d["blocks"][2]["verify_result"], "bad");
  EXPECT_EQ(d["blocks"][3]["type_name"], "script");
  // Damaged blocks make "ok" false but do not cut the listing short: the walk still reaches its
  // end.
  EXPECT_EQ(d["walk"]["ended"], true);
}

TEST_F(JsonOutput, InfoShowsTheRomHeaderOnlyAndABlockFileHasNone) {
  write_image("fw.rom", {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(1000, 1))});
  Json d = document(burnkit({"-I", "fw.rom", "--json"}));
  EXPECT_EQ(d["mode"], "info");
  EXPECT_TRUE(d.contains("rom"));
  EXPECT_FALSE(d.contains("blocks"));

  // A block file: the bytes after the ROM header of a one-block image.
  const std::vector<uint8_t> image = read_file_bytes(dir.file("fw.rom"));
  // 128 is the size of the ROM header cut off here; the rest starts at the block's own header,
  // hence the offset of 0 expected below.
  ASSERT_TRUE(rom_write_file(dir.file("kernel.blk"), std::vector<uint8_t>(image.begin() + 128, image.end())));
  d = document(burnkit({"-i", "kernel.blk", "--json"}));
  EXPECT_EQ(d["kind"], "block");
  EXPECT_FALSE(d.contains("rom"));
  ASSERT_EQ(d["blocks"].size(), 1u);
  EXPECT_EQ(d["blocks"][0]["offset"], 0);
  EXPECT_EQ(d["blocks"][0]["name"], "kernel");
}

TEST_F(JsonOutput, AFileThatIsNoImageGivesADocumentThatSaysSoAndStatusOne) {
  ASSERT_TRUE(rom_write_file(dir.file("notes.txt"), pattern_bytes(500)));
  for (const char* mode : {"-I", "-i", "-x", "-e"}) {
    const RunResult r = burnkit({"-m", mode, "notes.txt", "--json"});
    SCOPED_TRACE(mode);
    EXPECT_EQ(r.status, 1);
    const Json d = document(r);
    EXPECT_EQ(d["ok"], false);
    EXPECT_EQ(d["walk"]["ended"], false);
    // An empty message would make the next check pass for nothing, as find("") matches any text.
    EXPECT_FALSE(d["walk"]["message"].get<std::string>().empty());
    EXPECT_NE(r.err.find(d["walk"]["message"].get<std::string>()), std::string::npos) << r.err;
  }
}

TEST_F(JsonOutput, HostileNamesStayInsideTheirStrings) {
  // Quotes, a backslash, control characters and bytes that are not UTF-8
  // must not end the string or break the document.
  write_image("evil.rom", {image_block(1, ROM_BLK_TYPE_NAND_RAW, "a\"b\\c\n\x01\xff\xfe", pattern_bytes(100))});
  const Json d = document(burnkit({"-i", "evil.rom", "--json"}));
  const std::string name = d["blocks"][0]["name"];
  EXPECT_EQ(name.substr(0, 7), "a\"b\\c\n\x01");
  EXPECT_EQ(name.substr(7), "\xef\xbf\xbd\xef\xbf\xbd");  // U+FFFD for each stray byte
}

// One image brings out each outcome: installed, not selected, not a flash block, type refused and
// bad header. The second run adds only --json, so its messages and status can be held against the
// first.
TEST_F(JsonOutput, TheInstallationResultAgreesWithTheSummaryLineAndTheExitStatus) {
  ImageBlock damaged = image_block(7, ROM_BLK_TYPE_NAND_RAW, "extra", pattern_bytes(10, 5));
  damaged.bad_hcrc = true;
  write_image("mixed.rom", {image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(3000, 1)),
                            image_block(1, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(2000, 2)),
                            image_block(2, ROM_BLK_TYPE_SCRIPT, "post", pattern_bytes(10, 3)),
                            image_block(5, ROM_BLK_TYPE_BIN, "blob", pattern_bytes(10, 4)),
                            damaged});
  // -o picks by block id, not position: ids 0, 5 and 7 are the blocks at index 0, 3 and 4. -s lets
  // the run go on past the two refused ones.
  const std::vector<std::string> args = {"-m", "--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "-o", "0,5,7", "-s",
                                         "-e", "mixed.rom"};
  const RunResult text = burnkit(args);
  std::vector<std::string> with_json = args;
  with_json.push_back("--json");
  const RunResult json = burnkit(with_json);
  EXPECT_EQ(json.status, text.status);
  // The human lines, the summary among them, go to standard error.
  EXPECT_EQ(summary_time_masked(json.err), summary_time_masked(text.out));
  EXPECT_EQ(summary_time_masked(text.out).substr(summary_time_masked(text.out).find("installed ")),
            "installed 1 blocks, 3000 bytes in T s\n"
            "failed: block 3 (blob): type cannot be installed\n"
            "failed: block 4 (extra): bad header checksum\n"
            "mtd0 kernel: new; mtd7 extra: untouched\n");
  const Json d = document(json);
  EXPECT_EQ(d["mode"], "execute");
  EXPECT_EQ(d["ok"], json.status == 0);
  EXPECT_EQ(d["installed"], 1);
  EXPECT_EQ(d["skipped"], 2);
  EXPECT_EQ(d["failed"], 2);
  EXPECT_EQ(d["bytes"], 3000);
  EXPECT_EQ(d["walk"]["ended"], true);
  EXPECT_TRUE(d["walk"]["stopped_at"].is_null());
  // What the device holds, as the line after the summary says it.
  EXPECT_EQ(d["device"], Json::parse(R"([{"partition": "mtd0", "name": "kernel", "holds": "new"},
                                          {"partition": "mtd7", "name": "extra", "holds": "untouched"}])"));
  struct Want {
    const char* status;
    const char* reason;
    int64_t bytes;
    const char* partition;
  };
  // In image order. The script reads "not a flash block" although its id 2 is not selected either,
  // so the type decides before the selection. The bytes are the payload's 3000, not the padded
  // size on the device.
  const Want want[] = {
      {"installed", "", 3000, "fake-mtd0-kernel"},
      {"skipped", "not selected", 0, ""},
      {"skipped", "not a flash block", 0, ""},
      {"failed", "type cannot be installed", 0, ""},
      {"failed", "bad header checksum", 0, ""},
  };
  ASSERT_EQ(d["blocks"].size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const Json& b = d["blocks"][i];
    SCOPED_TRACE("block " + std::to_string(i));
    EXPECT_EQ(b["index"], i);
    EXPECT_EQ(b["status"], want[i].status);
    EXPECT_EQ(b["reason"], want[i].reason);
    EXPECT_EQ(b["bytes"], want[i].bytes);
    EXPECT_EQ(b["partition"], want[i].partition);
  }
  // Refused by the pre-flight, whose line (on standard error) came before the walk.
  EXPECT_NE(json.err.find("block 4 not installed: bad header checksum (-f force installs it)\n"), std::string::npos);
  // 3000 bytes fill two pages of 2048, which makes 4096.
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd0-kernel")).size(), 4096u);  // padded to its pages

  // Without -s the pre-flight ends the run before anything is erased: the
  // document names the refused blocks (a damaged one too, whatever its id
  // says: its checksum does not vouch for it), and nothing installed.
  const Json stopped = document(burnkit({"-m", "--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "-o", "5", "-e",
                                         "mixed.rom", "--json"}));
  EXPECT_EQ(stopped["ok"], false);
  EXPECT_EQ(stopped["installed"], 0);
  EXPECT_EQ(stopped["walk"]["ended"], false);
  EXPECT_EQ(stopped["walk"]["stopped_at"], 0);
  // Holds the refused blocks alone, so position and "index" part ways: entry 0 is block 3 and
  // entry 1 is block 4.
  ASSERT_EQ(stopped["blocks"].size(), 2u);
  EXPECT_EQ(stopped["blocks"][0]["index"], 3);
  EXPECT_EQ(stopped["blocks"][0]["status"], "failed");
  EXPECT_EQ(stopped["blocks"][0]["reason"], "type cannot be installed");
  EXPECT_EQ(stopped["blocks"][1]["index"], 4);
  EXPECT_EQ(stopped["blocks"][1]["status"], "failed");
  EXPECT_EQ(stopped["blocks"][1]["reason"], "bad header checksum");
}

TEST_F(JsonOutput, TheExtractionResultNamesEveryFileWithItsBytes) {
  write_image("two.rom", {image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(70000, 1)),
                          image_block(4, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(10, 2))});
  const RunResult r = burnkit({"-x", "two.rom", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const Json d = document(r);
  EXPECT_EQ(d["mode"], "extract");
  // Also keeps the loop below from passing on an empty array.
  ASSERT_EQ(d["blocks"].size(), 2u);
  for (const Json& b : d["blocks"]) {
    EXPECT_EQ(b["status"], "extracted");
    const std::string file = b["file"];
    // Compares the reported count with the file on disk, so a short write or a wrong name shows up
    // here.
    EXPECT_EQ(int64_t(std::filesystem::file_size(dir.file(file))), b["bytes"].get<int64_t>()) << file;
    EXPECT_NE(r.err.find("extract to " + file), std::string::npos);
  }
  // The name is built from the block's position 0, its id 3, its type name and its own name,
  // behind the output directory prefix.
  EXPECT_EQ(d["blocks"][0]["file"], ".//0-3-nand-raw-kernel");
  EXPECT_EQ(d["blocks"][0]["bytes"], 70000);
}

}  // namespace
