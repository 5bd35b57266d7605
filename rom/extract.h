// SPDX-License-Identifier: Apache-2.0
// Writing one block of the walk into a file of its own.
#pragma once

#include <string>

#include "common/result.h"
#include "rom/walk.h"

// The file name of a block: "%s/%d-%d-%s-%s", with "-bad-" before the name
// when its header checksum is bad; "/" and every byte outside printable ASCII
// in the block name become "_", so that every file lands in the extraction
// directory and its "extract to" line shows it as it is named.
std::string rom_extract_name(const char* extract_dir, const RomWalk& walk, bool bad_hcrc);

// What rom_extract_block did with a block.
enum class RomExtracted {
  kWritten,  // the block's file was written
  // Its file could not be created, or its name is the image being read: the
  // walk goes on, but the run must not end as a success, since a script
  // would go ahead without the file.
  kNoFile,
  // The walk ends here (a block too large to count, a short or failed copy
  // or decode); the file keeps what was written.
  kFailed,
};

// Creates the file and writes the block, whole (with_header) or decoded.
// *bytes, when given, gets the bytes written into the file.
RomExtracted rom_extract_block(const RomWalk& walk, const std::string& file_name, bool with_header,
                               int64_t* bytes = nullptr);
