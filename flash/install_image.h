// SPDX-License-Identifier: Apache-2.0
// The execute mode: walks an image block by block, checks and (with -V)
// lists each header, and installs every block with install_block.
#pragma once

#include "common/result.h"
#include "common/run_settings.h"

// Returns BK_OK when the walk came to its end, BK_FAILED when it stopped at
// a failure: an image that cannot be opened or read, a block total that
// cannot carry the walk forward, or a failed block without -s (skip_bad).
// The stored data are checked by option_flags' check kind when
// verify_writes allows it. A block whose header checksum is bad, or whose
// data check fails, is refused before its partition is opened and counts as
// failed, unless option_flags carry ROM_FLAG_FORCE. image_fd: an already
// open (and checked) descriptor of path to read instead of opening path, or
// -1.
int install_image(const char* path, const RunSettings& settings, int image_fd = -1);
