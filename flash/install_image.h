// The execute mode: walks an image block by block, checks and (with -V)
// lists each header, and installs every block with install_block.
#pragma once

#include <cstdint>

#include "cli/run_settings.h"

// Returns 0 when the walk came to its end, -14 when it stopped at a failure:
// an image that cannot be opened or read, a block total that cannot carry
// the walk forward, or a failed block without -s (skip_bad). A block whose
// header checksum is bad, or whose data check (asked for with -f crc or
// checksum) fails, is refused before its partition is opened and counts as
// failed, unless option_flags carry ROM_FLAG_FORCE.
int install_image(const char* path, int32_t option_flags, const RunSettings& settings);
