// SPDX-License-Identifier: Apache-2.0
// mkrom's side of cypher1: the block's LZMA settings handed to codec's
// streaming encoder, and its output accounted as the block's stored bytes.
#pragma once

#include "tools/mkrom/input_file.h"
#include "tools/mkrom/settings.h"
#include "tools/mkrom/stored_writer.h"

// Encodes the whole input into out: the 13-byte LZMA header, then the
// stream. A known size is taken from the input file's size, so such an
// input must be a regular file; an open size reads to the input's end.
// An input of more than decoded_max bytes is refused, a stream's as soon
// as it delivers one byte more. Prints one line and returns false on failure.
bool mkrom_lzma_encode(InputFile* in, const LzmaOptions& options, uint64_t decoded_max, StoredWriter* out);
