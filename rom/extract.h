// Writing one block of the walk into a file of its own.
#pragma once

#include <string>

#include "rom/walk.h"

// The file name of a block: "%s/%d-%d-%s-%s", with "-bad-" before the name
// when its header checksum is bad; "/" in the block name becomes "_" so that
// every file lands in the extraction directory.
std::string rom_extract_name(const char* extract_dir, const RomWalk& walk, bool bad_hcrc);

// Creates the file and writes the block, whole or decoded. Returns 0 when the
// block was written, 1 when its file could not be created (the walk goes on,
// but the run must not end as a success: a script would go ahead without
// the file), -14 when the walk ends (a short or failed copy or decode; the
// file keeps what was written).
int rom_extract_block(const RomWalk& walk, const std::string& file_name, int with_header);
