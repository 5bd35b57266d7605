// SPDX-License-Identifier: Apache-2.0
// --check: what can be known about an image without a device, for a build
// or an update script that must not hand on a damaged or cut image.
#pragma once

#include "common/image_reader.h"
#include "common/result.h"

// Walks the whole image once (a stream too) and prints one line per
// problem: a bad header checksum, a failed data check (every block that has
// a check kind), a payload that the file does not hold in full, what the
// installation's pre-flight refuses in a block without asking a device (a
// header too short for its checksum to cover it, a cypher type outside the
// table), a walk that does not end cleanly at the end of the file, and a
// ROM header whose block count or length disagrees with the blocks found.
// Returns BK_OK with a closing line when there is none, BK_FAILED
// otherwise. image: the run's reader of the image that path names.
int flash_check_image(const char* path, ImageReader& image);
