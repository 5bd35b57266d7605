// SPDX-License-Identifier: Apache-2.0
// Block descriptions: "file=kernel.bin,type=nand-raw,id=3,cypher=c1", given
// with --block or as the lines of a manifest.
#pragma once

#include <string>
#include <vector>

#include "tools/mkrom/settings.h"

// Fills *desc from text; origin names the place for messages ("--block 2",
// "rom.list:7"). Prints one line and returns false on the first fault.
bool mkrom_parse_block_desc(const std::string& text, const std::string& origin, BlockDesc* desc);

// Appends one block per line of the manifest at path; blank lines and lines
// starting with # are skipped. Prints one line and returns false on the
// first fault.
bool mkrom_read_manifest(const std::string& path, std::vector<BlockDesc>* blocks);
