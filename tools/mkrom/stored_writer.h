// SPDX-License-Identifier: Apache-2.0
// The stored payload of one block on its way into the output: every stored
// byte is either written through here or, when a codec wrote it straight
// into the output, counted here, so the limits of the format are checked in
// one place, before anything beyond them is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/mkrom/output_file.h"

struct StoredWriter {
  OutputFile* out;
  const std::string* origin;  // the block, for messages
  uint64_t block_position;    // where the block header goes
  uint64_t payload_position;  // where the first stored byte goes
  uint64_t image_max;
  uint64_t length = 0;        // stored bytes written so far
  bool failed = false;        // a line has been printed; later writes refuse silently
};

// The bytes of a block with length stored bytes: header, payload, padding.
uint64_t mkrom_block_total(uint64_t length);

// Checks that a block at position with length stored bytes fits the 32-bit
// length and total fields and ends within image_max. Prints one line and
// returns false when it does not.
bool mkrom_check_block_size(const std::string& origin, uint64_t position, uint64_t length, uint64_t image_max);

// Appends stored bytes. Prints one line (once) and returns false on failure.
bool mkrom_stored_write(StoredWriter* w, const void* data, size_t length);

// Counts length stored bytes that a codec wrote straight into the output,
// and checks the limits over them.
bool mkrom_stored_account(StoredWriter* w, uint64_t length);

// Writes the zero padding up to ROM_BLK_ALIGN after the stored bytes.
bool mkrom_stored_pad(StoredWriter* w);

// Writes gap zero bytes after the padding (the chunk grid's), checking
// that the block still ends within the image limit.
bool mkrom_stored_gap(StoredWriter* w, uint32_t gap);

// Computes the block's verify value for flags from the stored bytes as
// they now are in the output.
bool mkrom_stored_verify(StoredWriter* w, uint32_t flags, uint32_t* verify);
