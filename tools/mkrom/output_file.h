// SPDX-License-Identifier: Apache-2.0
// The output of one run: written to a temporary file beside its final name
// and renamed into place only when complete, so that a failed or
// interrupted run never leaves a half-written image under the final name
// (a Makefile would take it for up to date).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

struct OutputFile {
  std::string path;       // the final name, used in every message
  std::string temp_path;  // "<dir>/.mkrom-XXXXXX" while the run lasts
  UniqueFd fd;
};

// Creates the temporary file in the directory of path. Prints one line and
// returns false on failure.
bool mkrom_output_open(const std::string& path, OutputFile* out);

// Writes length bytes at position, retrying short writes. Prints one line
// and returns false on failure.
bool mkrom_output_write(OutputFile* out, uint64_t position, const void* data, size_t length);

// Reads length bytes at position (the read-back of stored payloads).
bool mkrom_output_read(OutputFile* out, uint64_t position, void* data, size_t length);

// Closes the file with the permissions of a newly created one and renames
// it to the final name. On failure the temporary file is removed.
bool mkrom_output_commit(OutputFile* out);

// Removes the temporary file; harmless when there is none.
void mkrom_output_abandon(OutputFile* out);
