// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/words.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <string_view>

#include "common/number.h"
#include "format/format.h"
#include "format/vocab.h"
#include "tools/mkrom/settings.h"

namespace {

// Turns command line text into format values. Vocabulary words are looked up in tables, while
// dictionary sizes and numeric flags go through mkrom_parse_number, which holds the range rules. A
// parser stores its result only once the whole text is accepted, so a caller's earlier value
// survives a refusal; only the check_bits report of mkrom_parse_flags is written regardless.
struct Word {
  const char* word;
  uint32_t value;
};

// The names of a table's rows joined by ", ".
template <typename Row>
std::string joined_names(const Row* rows, size_t count) {
  std::string words;
  for (size_t i = 0; i < count; ++i) words += (i == 0 ? "" : ", ") + std::string(rows[i].name);
  return words;
}

// MKROM_CHECK_WORDS is written out by hand, not joined from this table, so a word added here must
// be added there too.
constexpr Word kChecks[] = {
    {"none", 0},
    {"crc", ROM_FLAG_CRC},
    {"checksum", ROM_FLAG_CHECKSUM},
};

template <size_t N>
bool find_word(const Word (&table)[N], const std::string& word, bool any_case, uint32_t* value) {
  for (const Word& w : table) {
    bool same = any_case ? strcasecmp(w.word, word.c_str()) == 0 : word == w.word;
    if (same) {
      *value = w.value;
      return true;
    }
  }
  return false;
}

}  // namespace

const char* mkrom_type_words() {
  // Static, so the list is built on the first call and the returned pointer stays valid after the
  // function returns.
  static const std::string words = joined_names(ROM_BLOCK_TYPES, ROM_BLOCK_TYPE_COUNT);
  return words.c_str();
}

const char* mkrom_cypher_words() {
  static const std::string words = joined_names(ROM_CYPHER_TYPES, ROM_CYPHER_TYPE_COUNT);
  return words.c_str();
}

// A block type by the name burnkit shows, or by the word burnkit's own -t
// takes ("nor", "exe"), so that one vocabulary serves both; exact case.
bool mkrom_parse_type(const std::string& word, uint32_t* type) {
  const RomBlockTypeInfo* row = format_block_type_named(word.c_str(), RomWordsOf::kMkrom);
  if (row != nullptr) *type = row->value;
  return row != nullptr;
}

// A cypher type by its name or its short word, in any case.
bool mkrom_parse_cypher(const std::string& word, uint32_t* cypher) {
  const RomCypherInfo* row = format_cypher_type_named(word.c_str(), RomWordsOf::kMkrom);
  if (row != nullptr) *cypher = row->value;
  return row != nullptr;
}

// Exact case, unlike the cypher words: "CRC" is refused.
bool mkrom_parse_check(const std::string& word, uint32_t* kind) { return find_word(kChecks, word, false, kind); }
bool mkrom_parse_data(const std::string& word, uint32_t* data) {
  const RomDataTypeInfo* row = format_data_type_named(word.c_str());
  if (row != nullptr) *data = row->value;
  return row != nullptr;
}

bool mkrom_parse_number(const std::string& text, long long min, long long max, long long* value) {
  size_t i = 0;
  bool negative = false;
  // With min at 0 or above the minus sign is not consumed, so it stays in front of the digits and
  // the text is refused.
  if (i < text.size() && text[i] == '-' && min < 0) {
    negative = true;
    ++i;
  }
  // The digits are read against the range's bound on their side, so no
  // digit string can overflow.
  const unsigned long long limit = negative ? 0ull - static_cast<unsigned long long>(min)
                                            : static_cast<unsigned long long>(max);
  uint64_t v = 0;
  size_t used = 0;
  const std::string_view digits = std::string_view(text).substr(i);
  // Requiring used to reach the end refuses text that goes on after the number, such as "12x".
  if (bk_read_digits(digits, true, limit, &v, &used) != BkDigits::kRead || used != digits.size()) return false;
  long long result = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  // The limit above bounds only the side away from zero. With a range of 5 to 9, "3" gets past it
  // and is refused here.
  if (result < min || result > max) return false;
  *value = result;
  return true;
}

bool mkrom_parse_dict_size(const std::string& text, uint32_t* size) {
  std::string digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
    // Only a known suffix is removed; another letter stays in digits and makes the number parser
    // refuse the text.
    if (shift != 0) digits.pop_back();
  }
  long long v = 0;
  if (!mkrom_parse_number(digits, 0, MKROM_LZMA_DICT_MAX, &v)) return false;
  // v is at most 1 << 30 and the shift at most 30, so the product stays within 64 bits and the
  // range test sees the true size. "8M" gives 8 << 20 = 8388608, while a bare "4" is 4 bytes and
  // falls below the minimum.
  unsigned long long bytes = static_cast<unsigned long long>(v) << shift;
  if (bytes < MKROM_LZMA_DICT_MIN || bytes > MKROM_LZMA_DICT_MAX) return false;
  *size = static_cast<uint32_t>(bytes);
  return true;
}

bool mkrom_parse_switch(const std::string& text, bool* value) {
  if (text == "yes" || text == "1" || text == "true") {
    *value = true;
    return true;
  }
  if (text == "no" || text == "0" || text == "false") {
    *value = false;
    return true;
  }
  return false;
}

bool mkrom_parse_flags(const std::string& text, const char* separators, bool allow_check, uint32_t* flags,
                       bool* check_bits) {
  uint32_t word_flags = 0;
  *check_bits = false;
  size_t start = 0;
  // With "+" as separator, "force+0x10" yields ROM_FLAG_FORCE | 0x10. The <= lets start equal the
  // text's size, so a trailing separator produces one last empty word, which is parsed like the
  // others instead of being skipped.
  while (start <= text.size()) {
    size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    long long number = 0;
    if (word == "force") {
      word_flags |= ROM_FLAG_FORCE;
    } else if (word == "tool") {
      word_flags |= ROM_FLAG_TOOL;
    } else if (allow_check && word == "crc") {
      // The check kind is a field, not a single flag: the old kind is cleared first so that two
      // kinds do not merge, while force and tool bits stay.
      word_flags = (word_flags & ~uint32_t(ROM_FLAG_CHECK_MASK)) | ROM_FLAG_CRC;
    } else if (allow_check && word == "checksum") {
      word_flags = (word_flags & ~uint32_t(ROM_FLAG_CHECK_MASK)) | ROM_FLAG_CHECKSUM;
    } else if (mkrom_parse_number(word, 0, 0xFFFFFFFFll, &number)) {
      // Lossless, because the parser was given 0xFFFFFFFF as its maximum.
      uint32_t bits = static_cast<uint32_t>(number);
      // check_bits lets a caller tell this refusal from that of an unknown word, which leaves it
      // false. flags is untouched in both cases.
      if (!allow_check && (bits & ROM_FLAG_CHECK_MASK) != 0) {
        *check_bits = true;
        return false;
      }
      word_flags |= bits;
    } else {
      return false;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  *flags = word_flags;
  return true;
}

// "out/rom.bin" gives "rom.bin"; a path that ends in "/" gives an empty name.
std::string mkrom_base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
