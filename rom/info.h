// SPDX-License-Identifier: Apache-2.0
// Show info (-I, -i) and, with an extraction directory, extraction (-x).
#pragma once

#include "rom/listing_record.h"

#include <cstdint>

// Returns BK_OK on success, BK_FAILED on failure. image_fd: an already open
// (and checked) descriptor of path to read instead of opening path, or -1.
// listing, when given, records what was found (and extracted) per block,
// and its print_lines decides whether the labelled lines are printed.
int rom_show_info(const char* path, const char* extract_dir, int32_t option_flags, int with_header,
                  int all_info, int image_fd = -1, RomListing* listing = nullptr);
