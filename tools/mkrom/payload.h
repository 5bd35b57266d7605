// SPDX-License-Identifier: Apache-2.0
// The stored form of a payload by cypher type: the bytes as they are, the
// bytes scrambled chunk by chunk, or the LZMA stream. Each streams the
// input into a StoredWriter in bounded memory.
#pragma once

#include <cstdint>

#include "tools/mkrom/input_file.h"
#include "tools/mkrom/settings.h"
#include "tools/mkrom/stored_writer.h"

// Prints one line and returns false on failure.
// decoded_max bounds the input of an LZMA payload (see MkromLimits).
bool mkrom_write_payload(uint32_t cypher, InputFile* in, const LzmaOptions& lzma, uint64_t decoded_max,
                         StoredWriter* out);

// Whether the stored length equals the input's length for this cypher type
// (everything but LZMA), so that limits can be checked before writing.
bool mkrom_cypher_keeps_length(uint32_t cypher);
