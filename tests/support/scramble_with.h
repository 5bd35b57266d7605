// SPDX-License-Identifier: Apache-2.0
// The scramblers of codec/scramble.h over an arbitrary 192-byte table, so
// the format's definitions can be checked with chosen tables (all zero, for
// instance). They run the production code (codec/scramble_kernels.h).
#pragma once

#include <cstdint>
#include <vector>

void cypher3_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length);
void cypher4_decode_with(const uint8_t* table, uint8_t* buffer, int32_t length);
void cypher3_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length);
void cypher4_encode_with(const uint8_t* table, uint8_t* buffer, int32_t length);

// The stored form of a cypher3 or cypher4 payload (any other type leaves
// plain as it is): chunk by chunk from the payload's first byte, as burnkit
// reads them back.
std::vector<uint8_t> scrambled(std::vector<uint8_t> plain, uint32_t cypher);

// The stored form of a cypher3 or cypher4 payload of one chunk over table,
// written byte by byte as the format states it: an oracle independent of
// the scramblers under test.
std::vector<uint8_t> stored_form_by_the_rule(const uint8_t* table, const std::vector<uint8_t>& plain,
                                             uint32_t cypher);
