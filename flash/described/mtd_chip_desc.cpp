// SPDX-License-Identifier: Apache-2.0
#include "flash/described/mtd_chip_desc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/number.h"

namespace {

// Longest piece of the user's text that a refusal quotes.
constexpr size_t kQuoteMax = 40;
// nand_oobinfo carries at most this many free regions.
constexpr size_t kOobFreeMax = sizeof(nand_oobinfo::oobfree) / sizeof(nand_oobinfo::oobfree[0]);

struct TypeName {
  const char* name;
  uint8_t type;
};

const TypeName kTypes[] = {
    {"nand", MTD_NANDFLASH}, {"mlc-nand", MTD_MLCNANDFLASH}, {"nor", MTD_NORFLASH},
    {"ram", MTD_RAM},        {"rom", MTD_ROM},
};

bool refuse(char* why, size_t why_size, const char* format, ...) __attribute__((format(printf, 3, 4)));

bool refuse(char* why, size_t why_size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(why, why_size, format, args);
  va_end(args);
  return false;
}

std::string quoted(std::string_view piece) { return mtd_chip_quoted(piece, kQuoteMax); }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

enum class NumberFault { kNone, kSyntax, kTooLarge };

// Decimal or 0x hexadecimal digits, nothing else, optionally followed by a
// binary unit when units are allowed; at most 32 bits.
NumberFault read_number(std::string_view text, bool units, uint32_t* out) {
  uint64_t scale = 1;
  if (units) {
    static const struct {
      const char* unit;
      uint64_t scale;
    } kUnits[] = {{"KiB", 1ull << 10}, {"MiB", 1ull << 20}, {"GiB", 1ull << 30}};
    for (const auto& u : kUnits) {
      const size_t n = std::strlen(u.unit);
      if (text.size() > n && text.substr(text.size() - n) == u.unit) {
        text.remove_suffix(n);
        scale = u.scale;
        break;
      }
    }
  }
  uint64_t value = 0;
  size_t used = 0;
  const BkDigits read = bk_read_digits(text, true, UINT32_MAX, &value, &used);
  if (read == BkDigits::kNone) return NumberFault::kSyntax;
  if (read == BkDigits::kTooLarge) return NumberFault::kTooLarge;
  if (used != text.size()) return NumberFault::kSyntax;
  value *= scale;
  if (value > UINT32_MAX) return NumberFault::kTooLarge;
  *out = static_cast<uint32_t>(value);
  return NumberFault::kNone;
}

bool read_size(std::string_view text, const char* field, uint32_t* out, char* why, size_t why_size) {
  switch (read_number(text, true, out)) {
    case NumberFault::kNone:
      return true;
    case NumberFault::kSyntax:
      return refuse(why, why_size, "%s '%s' is not a number of bytes (decimal or 0x hex, then KiB, MiB or GiB)",
                    field, quoted(text).c_str());
    case NumberFault::kTooLarge:
      break;
  }
  return refuse(why, why_size, "%s '%s' is above 4294967295 bytes", field, quoted(text).c_str());
}

// "mtdN=" in front of the rest; none means every partition.
bool read_partition(std::string_view* text, int32_t* number, char* why, size_t why_size) {
  if (text->substr(0, 3) != "mtd") return true;
  const size_t equals = text->find('=');
  const std::string_view digits = text->substr(3, equals == std::string_view::npos ? std::string_view::npos : equals - 3);
  uint32_t value = 0;
  const bool decimal = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (equals == std::string_view::npos || !decimal) {
    return refuse(why, why_size, "it starts with mtd, but not with mtd<number>=");
  }
  if (read_number(digits, false, &value) != NumberFault::kNone || value > INT32_MAX) {
    return refuse(why, why_size, "partition number %s is above 2147483647", quoted(digits).c_str());
  }
  *number = static_cast<int32_t>(value);
  text->remove_prefix(equals + 1);
  return true;
}

bool read_type(std::string_view text, uint8_t* type, char* why, size_t why_size) {
  for (const TypeName& t : kTypes) {
    if (text == t.name) {
      *type = t.type;
      return true;
    }
  }
  return refuse(why, why_size, "unknown TYPE '%s' (nand, mlc-nand, nor, ram, rom)", quoted(text).c_str());
}

bool is_nand(uint8_t type) { return type == MTD_NANDFLASH || type == MTD_MLCNANDFLASH; }

const char* type_name(uint8_t type) {
  for (const TypeName& t : kTypes)
    if (t.type == type) return t.name;
  return "?";
}

// TYPE:PAGE:OOB:BLOCK:SIZE and the rules that make it a geometry the erase
// loop and the chunking can walk.
bool read_geometry(std::string_view text, MtdChipPart* part, char* why, size_t why_size) {
  const std::vector<std::string_view> fields = split(text, ':');
  if (fields.size() != 5) {
    return refuse(why, why_size, "expected TYPE:PAGE:OOB:BLOCK:SIZE, found %zu field%s", fields.size(),
                  fields.size() == 1 ? "" : "s");
  }
  if (!read_type(fields[0], &part->type, why, why_size) ||
      !read_size(fields[1], "PAGE", &part->writesize, why, why_size) ||
      !read_size(fields[2], "OOB", &part->oobsize, why, why_size) ||
      !read_size(fields[3], "BLOCK", &part->erasesize, why, why_size) ||
      !read_size(fields[4], "SIZE", &part->size, why, why_size)) {
    return false;
  }
  if (part->writesize == 0) return refuse(why, why_size, "PAGE is 0");
  if (part->erasesize == 0) return refuse(why, why_size, "BLOCK is 0");
  if (part->size == 0) return refuse(why, why_size, "SIZE is 0");
  if (part->erasesize % part->writesize != 0) {
    return refuse(why, why_size, "BLOCK %u is not a multiple of PAGE %u", part->erasesize, part->writesize);
  }
  if (part->size % part->erasesize != 0) {
    return refuse(why, why_size, "SIZE %u is not a multiple of BLOCK %u", part->size, part->erasesize);
  }
  if (!is_nand(part->type) && part->oobsize != 0) {
    return refuse(why, why_size, "OOB is %u, but a %s partition has no OOB area", part->oobsize,
                  type_name(part->type));
  }
  return true;
}

bool read_bad_blocks(std::string_view list, MtdChipPart* part, char* why, size_t why_size) {
  if (!is_nand(part->type)) return refuse(why, why_size, "bad= is for NAND types, not %s", type_name(part->type));
  const uint32_t blocks = part->size / part->erasesize;
  for (std::string_view item : split(list, '+')) {
    uint32_t block = 0;
    if (read_number(item, false, &block) != NumberFault::kNone) {
      return refuse(why, why_size, "bad block '%s' is not an erase block number", quoted(item).c_str());
    }
    if (block >= blocks) {
      return refuse(why, why_size, "bad block %u is past the partition's last erase block, %u", block, blocks - 1);
    }
    part->bad_blocks.push_back(block);
  }
  // The list is as long as the text; a bitmap of the partition's blocks
  // would be as large as the partition is in erase blocks.
  std::sort(part->bad_blocks.begin(), part->bad_blocks.end());
  part->bad_blocks.erase(std::unique(part->bad_blocks.begin(), part->bad_blocks.end()), part->bad_blocks.end());
  return true;
}

bool read_oob_free(std::string_view list, MtdChipPart* part, char* why, size_t why_size) {
  if (!is_nand(part->type)) return refuse(why, why_size, "oobfree= is for NAND types, not %s", type_name(part->type));
  part->oob_layout = nand_oobinfo{};
  part->oob_layout_known = false;
  if (list == "none") return true;
  const std::vector<std::string_view> items = split(list, '+');
  if (items.size() > kOobFreeMax) return refuse(why, why_size, "oobfree= lists more than %zu regions", kOobFreeMax);
  nand_oobinfo& layout = part->oob_layout;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::vector<std::string_view> pair = split(items[i], ':');
    uint32_t offset = 0;
    uint32_t length = 0;
    if (pair.size() != 2 || read_number(pair[0], false, &offset) != NumberFault::kNone ||
        read_number(pair[1], false, &length) != NumberFault::kNone) {
      return refuse(why, why_size, "oobfree region '%s' is not OFFSET:LENGTH", quoted(items[i]).c_str());
    }
    if (length == 0) return refuse(why, why_size, "oobfree region %u:%u is empty", offset, length);
    if (offset >= part->oobsize || length > part->oobsize - offset) {
      return refuse(why, why_size, "oobfree region %u:%u reaches past the %u OOB bytes", offset, length,
                    part->oobsize);
    }
    for (size_t k = 0; k < i; ++k) {
      const uint32_t o = layout.oobfree[k][0];
      const uint32_t l = layout.oobfree[k][1];
      if (offset < o + l && o < offset + length) {
        return refuse(why, why_size, "oobfree regions %u:%u and %u:%u overlap", o, l, offset, length);
      }
    }
    layout.oobfree[i][0] = offset;
    layout.oobfree[i][1] = length;
  }
  layout.useecc = MTD_NANDECC_AUTOPLACE;
  part->oob_layout_known = true;
  return true;
}

// The kernel keeps a partition's name as given on its command line or in
// the device tree; /proc/mtd shows it between quotes, so a quote, a control
// byte or a comma (our own separator) cannot be part of it here.
bool read_name(std::string_view value, MtdChipPart* part, char* why, size_t why_size) {
  if (part->number == MTD_CHIP_ANY_PARTITION) {
    return refuse(why, why_size, "name= names one partition: give mtd<number>= as well");
  }
  if (value.empty()) return refuse(why, why_size, "name= is empty");
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"') {
      return refuse(why, why_size, "name '%s' holds a quote or a control byte", quoted(value).c_str());
    }
  }
  part->name = std::string(value);
  return true;
}

// What MEMGETOOBSEL reports for the driver's default software ECC on the
// small-page and 2048/64 chips; other page sizes carry more ECC bytes than
// the old query can describe, and the kernel answers EINVAL there.
void default_oob_layout(MtdChipPart* part) {
  nand_oobinfo& l = part->oob_layout;
  l = nand_oobinfo{};
  part->oob_layout_known = false;
  if (!is_nand(part->type)) return;
  auto ecc = [&l](uint32_t from, uint32_t to) {
    for (uint32_t p = from; p <= to; ++p) l.eccpos[l.eccbytes++] = p;
  };
  if (part->writesize == 256 && part->oobsize == 8) {
    ecc(0, 2);
    l.oobfree[0][0] = 3;
    l.oobfree[0][1] = 2;
    l.oobfree[1][0] = 6;
    l.oobfree[1][1] = 2;
  } else if (part->writesize == 512 && part->oobsize == 16) {
    ecc(0, 3);
    ecc(6, 7);
    l.oobfree[0][0] = 8;
    l.oobfree[0][1] = 8;
  } else if (part->writesize == 2048 && part->oobsize == 64) {
    ecc(40, 63);
    l.oobfree[0][0] = 2;
    l.oobfree[0][1] = 38;
  } else {
    return;
  }
  l.useecc = MTD_NANDECC_AUTOPLACE;
  part->oob_layout_known = true;
}

}  // namespace

std::string mtd_chip_quoted(std::string_view text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? '?' : c;
  }
  if (text.size() > max) out += "...";
  return out;
}

bool mtd_parse_chip_part(const char* text, MtdChipPart* part, char* why, size_t why_size) {
  *part = MtdChipPart{};
  if (why_size > 0) why[0] = '\0';
  std::string_view rest(text);
  if (rest.empty()) return refuse(why, why_size, "empty description");
  if (!read_partition(&rest, &part->number, why, why_size)) return false;

  const std::vector<std::string_view> items = split(rest, ',');
  if (!read_geometry(items[0], part, why, why_size)) return false;
  default_oob_layout(part);

  bool have_bad = false;
  bool have_oob_free = false;
  bool have_name = false;
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string_view item = items[i];
    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
    bool* seen = key == "bad" ? &have_bad : key == "oobfree" ? &have_oob_free : key == "name" ? &have_name : nullptr;
    if (seen == nullptr || equals == std::string_view::npos) {
      return refuse(why, why_size, "unknown setting '%s' (bad=, oobfree=, name=)", quoted(item).c_str());
    }
    if (*seen) return refuse(why, why_size, "%s= is given twice", std::string(key).c_str());
    *seen = true;
    if (key == "name") {
      if (!read_name(value, part, why, why_size)) return false;
    } else if (!(key == "bad" ? read_bad_blocks(value, part, why, why_size)
                              : read_oob_free(value, part, why, why_size))) {
      return false;
    }
  }
  return true;
}

bool mtd_chip_add(MtdChip* chip, const MtdChipPart& part, char* why, size_t why_size) {
  for (const MtdChipPart& other : chip->parts) {
    if (other.number != part.number) continue;
    if (part.number == MTD_CHIP_ANY_PARTITION) {
      return refuse(why, why_size, "a second description for every partition (the first has no mtd<number>=)");
    }
    return refuse(why, why_size, "mtd%d is described twice", part.number);
  }
  for (const MtdChipPart& other : chip->parts) {
    if (!part.name.empty() && other.name == part.name) {
      return refuse(why, why_size, "mtd%d and mtd%d are both named '%s'", other.number, part.number,
                    quoted(part.name).c_str());
    }
  }
  if (chip->parts.size() >= size_t(MTD_CHIP_PARTS_MAX)) {
    return refuse(why, why_size, "more than %d descriptions", MTD_CHIP_PARTS_MAX);
  }
  chip->parts.push_back(part);
  return true;
}

const MtdChipPart* mtd_chip_find(const MtdChip& chip, int32_t number) {
  const MtdChipPart* any = nullptr;
  for (const MtdChipPart& part : chip.parts) {
    if (part.number == number) return &part;
    if (part.number == MTD_CHIP_ANY_PARTITION) any = &part;
  }
  return any;
}
