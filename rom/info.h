// SPDX-License-Identifier: Apache-2.0
// Show info (-I, -i) and extraction (-x), which is the whole info display
// with every block written into a file of its own as well.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "rom/listing_record.h"

// Shows the ROM header and, with all_info, every block of the image.
// Returns BK_OK on success, BK_FAILED on failure (and, when option_flags
// ask for data checks, when a block fails them). image: the run's reader of
// the image that path names.
// listing, when given, records what was found per block, and its
// print_lines decides whether the labelled lines are printed.
int rom_show_info(const char* path, ImageReader& image, int32_t option_flags, bool all_info,
                  RomListing* listing = nullptr);

// The info display of every block, each also written into a file of its
// own in extract_dir: whole as stored (with_header) or decoded. Returns as
// rom_show_info, and BK_FAILED too when a block's file could not be
// created; listing records each block's file as well.
int rom_extract_image(const char* path, ImageReader& image, const char* extract_dir, int32_t option_flags,
                      bool with_header, RomListing* listing = nullptr);
