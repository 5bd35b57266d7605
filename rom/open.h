// SPDX-License-Identifier: Apache-2.0
// Opening an image, checking a header, checking a block's stored data.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "format/format.h"
#include "format/header_crc.h"

// The two kinds of file an image can be.
enum RomKind : int {
  ROM_KIND_ROM = 0,
  ROM_KIND_BLOCK = 1,
};

// Why a file is not taken as an image; ROM_ACCEPTED when it is. A kind of
// its own, apart from the results: the opening fails (BK_FAILED) for every
// refusal alike, and only a test or a caller that words its own line asks
// which one it was.
enum RomRefusal : int {
  ROM_ACCEPTED = 0,
  ROM_CANNOT_OPEN,     // missing, unreadable, or not a regular file
  ROM_CANNOT_READ,     // it cannot be examined or read
  ROM_HEADER_CUT,      // it ends inside its first header
  ROM_NOT_IMAGE,       // neither magic: a file of another kind, not a broken one
  ROM_BAD_HCRC,        // the header checksum does not check out
  ROM_HEADER_TOO_BIG,  // hsize larger than the bytes available
};

// Checks a first header: ROM_ACCEPTED with *kind set, or the refusal after
// its line. Leaves hcrc zero in the buffer when the magic is known.
RomRefusal rom_check_header(HeaderBuffer* header, uint32_t available, RomKind* kind);

struct RomFile {
  UniqueFd opened;  // what rom_open_file opened
  uint64_t size = 0;
  RomKind kind = ROM_KIND_ROM;       // set when the file was accepted
  RomRefusal refusal = ROM_ACCEPTED;  // why it was not
};

// Opens path read-only, the image file of a run that reads it as it
// stands (no signature, no stream): BK_OK with file->opened holding it, to
// be read through a FileReader; or BK_FAILED after its line, with
// file->refusal ROM_CANNOT_OPEN (missing, unreadable, not a regular file).
int rom_open_file(const char* path, RomFile* file);

// Checks the first header of the image that image reads (path names it in
// the lines). Returns BK_OK, with the file size and the kind; or BK_FAILED
// after the refusal's line, with file->refusal saying which it was.
int rom_open(const char* path, RomFile* file, ImageReader& image);

// Checks length payload bytes at position against the header's verify value
// by its check kind. BK_OK good (or no computable kind), BK_FAILED bad or
// incomplete.
int rom_verify_data(const BlockHeader& header, ImageReader& image, int64_t position, uint32_t length);
