// SPDX-License-Identifier: Apache-2.0
// The words and numbers of mkrom's command line and block descriptions.
// Each parser returns false for text it does not accept and leaves the
// message to its caller, who knows where the text came from.
#pragma once

#include <cstdint>
#include <string>

// Lists for messages: what a word could have been. The type and cypher
// lists are the names of the vocabulary tables (format/vocab.h), in their order.
const char* mkrom_type_words();
const char* mkrom_cypher_words();
inline constexpr const char* MKROM_CHECK_WORDS = "none, crc, checksum";
inline constexpr const char* MKROM_DATA_WORDS = "raw, file";
inline constexpr const char* MKROM_ROM_FLAG_WORDS = "force, tool, crc, checksum or a number";
inline constexpr const char* MKROM_BLOCK_FLAG_WORDS = "force, tool or a number";

bool mkrom_parse_type(const std::string& word, uint32_t* type);
bool mkrom_parse_cypher(const std::string& word, uint32_t* cypher);  // any case
bool mkrom_parse_check(const std::string& word, uint32_t* check_kind);
bool mkrom_parse_data(const std::string& word, uint32_t* data_type);

// Decimal, or hexadecimal after 0x; a sign only where min is negative.
bool mkrom_parse_number(const std::string& text, long long min, long long max, long long* value);

// A byte count with an optional K, M or G (powers of 1024), within the
// dictionary sizes the LZMA encoder accepts.
bool mkrom_parse_dict_size(const std::string& text, uint32_t* size);

// The last part of a path (all of it without a "/"): the default block
// name of an input file, and the file name a signature's comment carries.
std::string mkrom_base_name(const std::string& path);

// yes/no, also as 1/0 and true/false.
bool mkrom_parse_switch(const std::string& text, bool* value);

// A flags word from words and numbers joined by any of separators, ORed
// together. With allow_check, "crc" and "checksum" set the check kind (the
// later one wins); without it, no word or number may touch the check bits,
// and *check_bits reports whether a number tried to.
bool mkrom_parse_flags(const std::string& text, const char* separators, bool allow_check, uint32_t* flags,
                       bool* check_bits);
