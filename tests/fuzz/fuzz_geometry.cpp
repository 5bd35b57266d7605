// SPDX-License-Identifier: Apache-2.0
// --geometry descriptions: any text, one description per line. A refused
// line must say why in one printable line that fits its buffer; an accepted
// one must describe a partition that the erase loop and the chunking can
// walk (so no dry run over it can stand still or divide by zero), and read
// back the same when written out again in its plain form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "flash/described/mtd_chip_desc.h"
#include "tests/fuzz/fuzz_common.h"

namespace {

// Gates what belongs to NAND alone: check_walkable() lets no other type carry OOB bytes, bad
// blocks or a layout, and plain_form() writes ",oobfree=" for these two types only.
bool is_nand(uint8_t type) { return type == MTD_NANDFLASH || type == MTD_MLCNANDFLASH; }

const char* type_name(uint8_t type) {
  switch (type) {
    case MTD_NANDFLASH: return "nand";
    case MTD_MLCNANDFLASH: return "mlc-nand";
    case MTD_NORFLASH: return "nor";
    case MTD_RAM: return "ram";
    case MTD_ROM: return "rom";
  }
  // fuzz_fail() does not return, so an accepted type outside the five cases aborts here and no
  // value is missing.
  fuzz_fail("type %u accepted", type);
}

// Builds the text that must parse back to an equal part. A NAND part for any partition with bad
// blocks 1 and 3 and no known layout gives "nand:2048:64:131072:1048576,bad=1+3,oobfree=none".
std::string plain_form(const MtdChipPart& p) {
  std::string s;
  if (p.number != MTD_CHIP_ANY_PARTITION) s += "mtd" + std::to_string(p.number) + "=";
  s += std::string(type_name(p.type)) + ":" + std::to_string(p.writesize) + ":" + std::to_string(p.oobsize) + ":" +
       std::to_string(p.erasesize) + ":" + std::to_string(p.size);
  if (!p.bad_blocks.empty()) {
    s += ",bad=";
    for (size_t i = 0; i < p.bad_blocks.size(); ++i) s += (i ? "+" : "") + std::to_string(p.bad_blocks[i]);
  }
  if (is_nand(p.type)) {
    s += ",oobfree=";
    if (!p.oob_layout_known) return s + "none";
    // A zero length ends the list; the bound of 8 stops the loop when every entry is in use.
    for (size_t i = 0; i < 8 && p.oob_layout.oobfree[i][1] != 0; ++i) {
      s += (i ? "+" : "") + std::to_string(p.oob_layout.oobfree[i][0]) + ":" +
           std::to_string(p.oob_layout.oobfree[i][1]);
    }
  }
  return s;
}

void check_walkable(const MtdChipPart& p, const std::string& line) {
  // The zero tests come first so that neither these remainders nor the division by erasesize below
  // can divide by zero.
  if (p.writesize == 0 || p.erasesize == 0 || p.size == 0 || p.erasesize % p.writesize != 0 ||
      p.size % p.erasesize != 0) {
    fuzz_fail("accepted a geometry that cannot be walked: %s", line.c_str());
  }
  if (!is_nand(p.type) && (p.oobsize != 0 || !p.bad_blocks.empty() || p.oob_layout_known))
    fuzz_fail("a NAND property on another type: %s", line.c_str());
  for (size_t i = 0; i < p.bad_blocks.size(); ++i) {
    // Strictly ascending order also rules out duplicates. With a size of 1048576 and an erasesize
    // of 131072, the valid indices are 0 to 7.
    if (p.bad_blocks[i] >= p.size / p.erasesize || (i > 0 && p.bad_blocks[i] <= p.bad_blocks[i - 1]))
      fuzz_fail("bad blocks out of the partition or out of order: %s", line.c_str());
  }
  if (!p.oob_layout_known) return;
  bool ended = false;
  for (const auto& region : p.oob_layout.oobfree) {
    if (region[1] == 0) {
      ended = true;
      continue;
    }
    // A region after a zero length fails, since plain_form() would drop it. Testing the offset
    // first keeps the subtraction from wrapping: with 64 OOB bytes, offset 40 allows a length of
    // 24 but not 25.
    if (ended || region[0] >= p.oobsize || region[1] > p.oobsize - region[0])
      fuzz_fail("a free OOB region outside the OOB area: %s", line.c_str());
  }
}

// The whole oobfree table is compared, so entries past the end of the list, or of an unknown
// layout, must match too.
bool same(const MtdChipPart& a, const MtdChipPart& b) {
  return a.number == b.number && a.type == b.type && a.size == b.size && a.erasesize == b.erasesize &&
         a.writesize == b.writesize && a.oobsize == b.oobsize && a.bad_blocks == b.bad_blocks &&
         a.oob_layout_known == b.oob_layout_known &&
         std::memcmp(a.oob_layout.oobfree, b.oob_layout.oobfree, sizeof a.oob_layout.oobfree) == 0;
}

void check_refusal(const char* why, const std::string& line) {
  const size_t n = std::strlen(why);
  if (n == 0) fuzz_fail("refused without a reason: %s", line.c_str());
  // A text that exactly fills the buffer looks the same as a truncated one, so the longest
  // accepted reason is MTD_CHIP_WHY_SIZE - 2 characters.
  if (n + 1 >= MTD_CHIP_WHY_SIZE) fuzz_fail("a reason that may have been cut: %s", why);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(why[i]);
    if (c < 0x20 || c == 0x7F) fuzz_fail("a reason that is not one printable line: %s", line.c_str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A command-line argument cannot hold a zero byte: the text ends there.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // Kept across the lines, so each accepted description is added beside the earlier ones.
  MtdChip chip;
  size_t start = 0;
  // With <=, empty input and the end after a final line break are still tried as an empty line;
  // "a\n" gives "a" and then "".
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;

    MtdChipPart part;
    char why[MTD_CHIP_WHY_SIZE];
    // A refusal that writes no reason then reads as an empty string, which check_refusal()
    // reports.
    std::memset(why, 0, sizeof why);
    if (!mtd_parse_chip_part(line.c_str(), &part, why, sizeof why)) {
      check_refusal(why, line);
      continue;
    }
    check_walkable(part, line);
    const std::string again = plain_form(part);
    MtdChipPart reread;
    if (!mtd_parse_chip_part(again.c_str(), &reread, why, sizeof why) || !same(part, reread))
      fuzz_fail("'%s' reads as '%s', which does not read back the same (%s)", line.c_str(), again.c_str(), why);

    // A line that parses may still be refused here; it then needs a reason as well and must leave
    // the count unchanged.
    const size_t before = chip.parts.size();
    if (!mtd_chip_add(&chip, part, why, sizeof why)) {
      check_refusal(why, line);
      if (chip.parts.size() != before) fuzz_fail("a refused description was added");
    } else if (mtd_chip_find(chip, part.number) == nullptr ||
               (part.number != MTD_CHIP_ANY_PARTITION && mtd_chip_find(chip, part.number)->number != part.number)) {
      fuzz_fail("an added description is not found: %s", line.c_str());
    }
    if (chip.parts.size() > size_t(MTD_CHIP_PARTS_MAX)) fuzz_fail("more than %d descriptions", MTD_CHIP_PARTS_MAX);
  }
  return 0;
}
