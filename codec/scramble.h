// SPDX-License-Identifier: Apache-2.0
// Byte scramblers of cypher3 and cypher4 payloads, and their inverses that
// produce the stored form (for the image builder).
//
// All work in place on one chunk whose positions count from its first byte;
// callers cut payloads into CODEC_CHUNK_SIZE chunks from the payload's start,
// and since 65536 is a multiple of 64, chunk positions equal payload
// positions modulo 32 and 64.
#pragma once

#include <cstdint>

#include "codec/sink.h"
#include "format/vocab.h"

inline constexpr int SCRAMBLE_TABLE_SIZE = 192;
extern const uint8_t scramble_table[SCRAMBLE_TABLE_SIZE];

int32_t codec_cypher3_decode(uint8_t* buffer, int32_t length);
int32_t codec_cypher4_decode(uint8_t* buffer, int32_t length);
int32_t codec_cypher3_encode(uint8_t* buffer, int32_t length);
int32_t codec_cypher4_encode(uint8_t* buffer, int32_t length);

// The in-place decoder and encoder of a scrambled stored form (cypher3,
// cypher4); null for every other form, whose chunks pass unchanged.
ChunkTransform codec_scramble_decoder(RomStoredForm stored);
ChunkTransform codec_scramble_encoder(RomStoredForm stored);
