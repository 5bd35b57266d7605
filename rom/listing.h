// SPDX-License-Identifier: Apache-2.0
// The labelled lines of the ROM and block headers, shared by the info
// display and the installation listing.
#pragma once

#include "format/format.h"
#include "rom/walk.h"

void rom_print_rom_lines(const RomHeader& rom);
// Lines "blk magic" to "blk data". The installation listing shows hsize in
// hexadecimal and flags in decimal; the info display the other way round.
enum RomListingStyle { ROM_LISTING_INFO, ROM_LISTING_INSTALL };
void rom_print_block_lines(const BlockHeader& h, const RomBlockCheck& check, RomListingStyle style);
