// SPDX-License-Identifier: Apache-2.0
// Creating a file that burnkit writes into the working directory (an
// extracted block, a simulation file). Whoever can write that directory may
// have planted something under the name beforehand: a symbolic link to
// /etc/shadow or to /dev/mtd0, a hard link to another file, a FIFO that would
// hang the run, or the very image being read. Nothing that stands there is
// ever written through: its name is removed and a regular file of our own is
// created anew, so an older regular file of that name is still replaced.
#pragma once

#include <sys/types.h>

#include "common/image_reader.h"

// The image itself stands under the name (same device and inode as the
// file the image's reader reads): writing there would destroy the input, so the file
// is refused and the name left alone.
inline constexpr int BK_CREATE_IS_IMAGE = -2;

// How the file is opened once its name is free; the flash subsystem passes
// its platform layer's open, everything else gets the system's.
using BkOpenFunction = int (*)(const char* path, int flags, mode_t mode);

// Returns the descriptor of the new, empty file (read-write, close-on-exec,
// permission bits 0666 as reduced by the umask); -1 with errno set when the
// name cannot be freed or the file not created (a directory in the way gives
// EISDIR); BK_CREATE_IS_IMAGE when the name is the image. A null image
// skips that comparison.
int bk_create_file(const char* name, const ImageReader* image, BkOpenFunction open_function = nullptr);

// The same file kept for comparison (--changed-only in a simulation run):
// an existing regular file of that name, with no other name (a hard link
// would carry the writes to another file), is opened read-write as it is,
// at its start; anything else under the name (a link, a FIFO, a device) is
// replaced as bk_create_file replaces it, and a missing file created.
// Results as bk_create_file's.
int bk_open_file_for_update(const char* name, const ImageReader* image, BkOpenFunction open_function = nullptr);
