// SPDX-License-Identifier: Apache-2.0
// The board check of -e: an image whose ROM header names another device
// than this board is refused before anything is erased. An image for
// another board would install without a word, and its kernel would not
// boot here.
#pragma once

#include "flash/install_plan.h"
#include "format/format.h"

// BK_OK when the image may go on: its ROM header names this board (its dev
// name, and its dev id where the board gives one), or names no device, or
// the board is not known (no board file, no --board), or --any-board was
// given; each of those says so with -V. BK_FAILED after a line that names
// both the image's device and this board.
int flash_board_check(const char* path, const RomHeader& rom, const InstallPlan& plan);

// A block file has no ROM header: nothing to compare (said with -V).
void flash_board_check_block_file(const InstallPlan& plan);
