// SPDX-License-Identifier: Apache-2.0
#include "format/vocab.h"

#include <strings.h>

#include <cstring>

// The order is the order of the listings: mkrom's word lists and burnkit's
// -p and -t words are read in it.
const RomCypherInfo ROM_CYPHER_TYPES[] = {
    {ROM_BLK_CT_NONE, "none", nullptr, nullptr, ROM_STORED_AS_IS},
    {ROM_BLK_CT_CYPHER1, "cypher1", "c1", "7zip", ROM_STORED_LZMA},
    {ROM_BLK_CT_CYPHER2, "cypher2", "c2", "gzip", ROM_STORED_UNDECODED},
    {ROM_BLK_CT_CYPHER3, "cypher3", "c3", nullptr, ROM_STORED_CYPHER3},
    {ROM_BLK_CT_CYPHER4, "cypher4", "c4", nullptr, ROM_STORED_CYPHER4},
    {ROM_BLK_CT_AES, "AES", nullptr, nullptr, ROM_STORED_AS_IS},
    {ROM_BLK_CT_DES, "DES", nullptr, nullptr, ROM_STORED_AS_IS},
};
const size_t ROM_CYPHER_TYPE_COUNT = sizeof ROM_CYPHER_TYPES / sizeof ROM_CYPHER_TYPES[0];

const RomBlockTypeInfo ROM_BLOCK_TYPES[] = {
    {ROM_BLK_TYPE_NONE, "none", "none", false, ROM_ROLE_PASSED_OVER},
    {ROM_BLK_TYPE_BIN, "bin", "bin", false, ROM_ROLE_REFUSED},
    {ROM_BLK_TYPE_TOOL, "tool", "tool", false, ROM_ROLE_PASSED_OVER},
    {ROM_BLK_TYPE_FILE, "file", "file", false, ROM_ROLE_PASSED_OVER},
    {ROM_BLK_TYPE_NAND_RAW, "nand-raw", "nand-raw", false, ROM_ROLE_FLASH},
    {ROM_BLK_TYPE_NAND_OOB, "nand-oob", "nand-oob", false, ROM_ROLE_FLASH},
    {ROM_BLK_TYPE_NOR_RAW, "nor-raw", "nor", false, ROM_ROLE_FLASH},
    {ROM_BLK_TYPE_SCRIPT, "script", "script", true, ROM_ROLE_PASSED_OVER},
    {ROM_BLK_TYPE_EXECUTE, "execute", "exe", true, ROM_ROLE_PASSED_OVER},
    // Written with the partition's erase counters kept, never as raw NAND
    // data (flash/install_ubi.h); a volume's contents through UBI's volume
    // update (flash/install_ubi_volume.h).
    {ROM_BLK_TYPE_UBI, "ubi", "ubi", false, ROM_ROLE_FLASH},
    {ROM_BLK_TYPE_UBI_VOLUME, "ubi-volume", "ubi-volume", false, ROM_ROLE_FLASH},
};
const size_t ROM_BLOCK_TYPE_COUNT = sizeof ROM_BLOCK_TYPES / sizeof ROM_BLOCK_TYPES[0];

const RomCypherInfo* format_cypher_type(uint32_t value) {
  for (size_t i = 0; i < ROM_CYPHER_TYPE_COUNT; ++i)
    if (ROM_CYPHER_TYPES[i].value == value) return &ROM_CYPHER_TYPES[i];
  return nullptr;
}

const RomBlockTypeInfo* format_block_type(uint32_t value) {
  for (size_t i = 0; i < ROM_BLOCK_TYPE_COUNT; ++i)
    if (ROM_BLOCK_TYPES[i].value == value) return &ROM_BLOCK_TYPES[i];
  return nullptr;
}

const RomDataTypeInfo ROM_DATA_TYPES[] = {
    {ROM_BLK_DATA_RAW, "raw"},
    {ROM_BLK_DATA_FILE, "file"},
};
const size_t ROM_DATA_TYPE_COUNT = sizeof ROM_DATA_TYPES / sizeof ROM_DATA_TYPES[0];

const RomDataTypeInfo* format_data_type(uint32_t value) {
  for (size_t i = 0; i < ROM_DATA_TYPE_COUNT; ++i)
    if (ROM_DATA_TYPES[i].value == value) return &ROM_DATA_TYPES[i];
  return nullptr;
}

namespace {

bool same_word(const char* expected, const char* word, bool any_case) {
  if (expected == nullptr) return false;
  return any_case ? strcasecmp(expected, word) == 0 : std::strcmp(expected, word) == 0;
}

}  // namespace

const RomBlockTypeInfo* format_block_type_named(const char* word, RomWordsOf program) {
  for (size_t i = 0; i < ROM_BLOCK_TYPE_COUNT; ++i) {
    const RomBlockTypeInfo& row = ROM_BLOCK_TYPES[i];
    const bool named = program == RomWordsOf::kBurnkit
                           ? same_word(row.cli_word, word, row.cli_any_case)
                           : same_word(row.name, word, false) || same_word(row.cli_word, word, false);
    if (named) return &row;
  }
  return nullptr;
}

const RomCypherInfo* format_cypher_type_named(const char* word, RomWordsOf program) {
  for (size_t i = 0; i < ROM_CYPHER_TYPE_COUNT; ++i) {
    const RomCypherInfo& row = ROM_CYPHER_TYPES[i];
    if (same_word(row.name, word, true) || same_word(row.short_word, word, true) ||
        (program == RomWordsOf::kBurnkit && same_word(row.cli_alias, word, true))) {
      return &row;
    }
  }
  return nullptr;
}

const RomDataTypeInfo* format_data_type_named(const char* word) {
  for (size_t i = 0; i < ROM_DATA_TYPE_COUNT; ++i)
    if (same_word(ROM_DATA_TYPES[i].name, word, false)) return &ROM_DATA_TYPES[i];
  return nullptr;
}
