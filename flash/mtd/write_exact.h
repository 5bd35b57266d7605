// SPDX-License-Identifier: Apache-2.0
// One write that must take all its bytes.
#pragma once

#include <cstddef>

// Writes length bytes in one call. A write that reports fewer bytes without
// an error fails as well, with errno ENOSPC: a device truncates a write at
// its end and a file system at its last free block, and in both cases the
// rest of the page would otherwise be lost without a word.
bool flash_write_exact(int fd, const void* data, size_t length);

// The line of a failed write. A simulation file that cannot grow (the disk
// is full, a quota or a file-size limit is reached) gets one line naming it,
// and the lines of the callers that the failure passes through are held
// back until the block ends: one cause, one line. Everything else gets the
// writers' own "failed to write,%m". errno is kept.
void flash_report_write_failed(const char* simulation_name);
