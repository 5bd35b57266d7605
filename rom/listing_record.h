// SPDX-License-Identifier: Apache-2.0
// What show info and extraction found, block by block, for a document that
// a program reads (the JSON listing and the extraction's result) rather
// than the labelled lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/format.h"
#include "rom/open.h"
#include "rom/walk.h"

struct RomListedBlock {
  int32_t index = 0;
  int32_t position = 0;  // the walk position of its header
  BlockHeader header{};
  RomBlockCheck check{false, ROM_VERIFY_NONE};
  // Extraction only.
  std::string file;        // the file it was written into
  bool extracted = false;  // the file holds the whole block
  int64_t bytes = 0;       // bytes written into the file
  std::string message;     // the last line reported when it was not extracted
};

struct RomListing {
  // Print the labelled lines as well; false leaves standard output to the
  // document (the messages of failures are printed all the same).
  bool print_lines = true;
  RomKind kind = ROM_KIND_ROM;
  bool opened = false;     // the image opened and its first header checked out
  RomHeader rom{};         // for a ROM image
  std::vector<RomListedBlock> blocks;
  // The walk reached the end of the image, or a header size that ends it.
  bool walk_ended = false;
  std::string end_message;  // the line with which the walk ended, if any
};
