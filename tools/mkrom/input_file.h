// SPDX-License-Identifier: Apache-2.0
// A block's input file, read front to back in pieces: mkrom never holds an
// input in memory, whatever its size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"

inline constexpr uint64_t MKROM_SIZE_UNKNOWN = ~uint64_t(0);

struct InputFile {
  const std::string* origin;  // the block, for messages
  std::string path;
  UniqueFd fd;
  uint64_t size = MKROM_SIZE_UNKNOWN;  // known for regular files
  uint64_t consumed = 0;               // bytes read so far
};

// Opens path for reading. Prints one line and returns false when it cannot
// be opened or is a directory.
bool mkrom_input_open(const std::string& path, const std::string& origin, InputFile* in);

// The check of an input before anything is written, without opening what
// is not a regular file: a named pipe opened and closed here would lose its
// writer (SIGPIPE) and block the real read for ever. *size is the size of a
// regular file, MKROM_SIZE_UNKNOWN otherwise. Prints one line and returns
// false when the input does not exist, cannot be read or is a directory.
bool mkrom_input_check(const std::string& path, const std::string& origin, uint64_t* size);

// Reads up to length bytes with one read; 0 at the end. BK_ERRNO after a
// printed line.
ssize_t mkrom_input_read(InputFile* in, void* data, size_t length);

// Reads until length bytes or the end: a scrambled payload's chunks must
// be whole, whatever pieces a pipe delivers. BK_ERRNO after a printed line.
ssize_t mkrom_input_read_full(InputFile* in, void* data, size_t length);
