// SPDX-License-Identifier: Apache-2.0
// The vocabularies of the block header, one row per cypher type and per
// block type. Display names, the words of burnkit's and mkrom's command
// lines, the decode dispatches and the installation's choice of what goes to
// flash are all read from these rows, so a new type is one new row (plus,
// for a new way of storing a payload, its decoder).
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/format.h"

// How a cypher type's payload is stored, which decides how it is decoded.
enum RomStoredForm {
  // The stored bytes are the data. Extraction reports a payload cut short by
  // the end of the image and counts the stored length.
  ROM_STORED_AS_IS,
  // Compressed by a method burnkit does not decode: delivered as stored,
  // counting what was copied.
  ROM_STORED_UNDECODED,
  ROM_STORED_LZMA,     // the 13-byte LZMA header and the stream
  ROM_STORED_CYPHER3,  // scrambled in 32-byte groups
  ROM_STORED_CYPHER4,  // scrambled in 64-byte periods with mixed groups
};

struct RomCypherInfo {
  uint32_t value;
  const char* name;        // shown in listings; a word of both command lines
  const char* short_word;  // a word of both command lines
  const char* cli_alias;   // a further word of burnkit's -p, or null
  RomStoredForm stored;
};

// What the installation does with a block of a type.
enum RomBlockRole {
  ROM_ROLE_FLASH,        // installed into the partition named by its id
  ROM_ROLE_PASSED_OVER,  // not for flash: left alone
  ROM_ROLE_REFUSED,      // fails the block
};

struct RomBlockTypeInfo {
  uint32_t value;
  const char* name;       // shown in listings and extracted file names; a word of mkrom
  const char* cli_word;   // the word of burnkit's -t, also taken by mkrom
  bool cli_any_case;      // whether -t takes cli_word in any case
  RomBlockRole role;
};

extern const RomCypherInfo ROM_CYPHER_TYPES[];
extern const size_t ROM_CYPHER_TYPE_COUNT;
extern const RomBlockTypeInfo ROM_BLOCK_TYPES[];
extern const size_t ROM_BLOCK_TYPE_COUNT;

// The row of a value, or null outside the table.
const RomCypherInfo* format_cypher_type(uint32_t value);
const RomBlockTypeInfo* format_block_type(uint32_t value);

// The data types of a block and their words.
struct RomDataTypeInfo {
  uint32_t value;
  const char* name;  // shown in listings; the word of burnkit's -d and of mkrom
};
extern const RomDataTypeInfo ROM_DATA_TYPES[];
extern const size_t ROM_DATA_TYPE_COUNT;
const RomDataTypeInfo* format_data_type(uint32_t value);

// Which program reads a word: burnkit's -t and -p take a few more spellings
// than mkrom, and mkrom takes the listing names of block types too.
enum class RomWordsOf { kBurnkit, kMkrom };

// The one lookup of the vocabularies' words, for both command lines: the
// row a word names, or nullptr. Block types: burnkit takes cli_word (in any
// case where cli_any_case says so), mkrom name or cli_word exactly. Cypher
// types: name and short_word in any case, for burnkit cli_alias too. Data
// types: name exactly.
const RomBlockTypeInfo* format_block_type_named(const char* word, RomWordsOf program);
const RomCypherInfo* format_cypher_type_named(const char* word, RomWordsOf program);
const RomDataTypeInfo* format_data_type_named(const char* word);
