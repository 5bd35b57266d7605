// SPDX-License-Identifier: Apache-2.0
// Opening a file that the command line names as input (an image, a key, a
// signature). A plain open of a FIFO waits for a writer that may never come,
// and opening a device node can act on the device before a single check has
// run, so the file is opened without blocking and must then be a regular
// file; anything else is refused before it is read.
#pragma once

// The file is there but is not a regular file.
inline constexpr int BK_OPEN_NOT_REGULAR = -2;

// Returns the read-only, close-on-exec descriptor (in blocking mode again),
// -1 with errno set when the open fails, or BK_OPEN_NOT_REGULAR.
int bk_open_regular(const char* path);
