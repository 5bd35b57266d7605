// SPDX-License-Identifier: Apache-2.0
#include "flash/board_check.h"

#include <cstdio>
#include <string>

#include "common/report.h"
#include "common/result.h"
#include "flash/mtd/flash_texts.h"

namespace {

// "'NAME' (dev id N)", or "'NAME'" without an id.
std::string device_words(const std::string& name, bool has_id, int32_t id) {
  std::string words = "'" + name + "'";
  if (has_id) words += " (dev id " + std::to_string(id) + ")";
  return words;
}

}  // namespace

int flash_board_check(const char* path, const RomHeader& rom, const InstallPlan& plan) {
  const InstallBoard& board = plan.board;
  const std::string image_name = format_text(rom.dev_name, sizeof rom.dev_name).text;
  const int32_t image_id = static_cast<int32_t>(rom.dev_id);
  // Asked before anything is compared, so that the override lets an image through even on a known
  // board of another name.
  if (board.any) {
    if (plan.verbose) bk_report(FLASH_MSG_BOARD_ANY);
    return BK_OK;
  }
  if (!board.known) {
    if (plan.verbose) bk_report(FLASH_MSG_BOARD_UNKNOWN, board.file != nullptr ? board.file : FLASH_BOARD_FILE);
    return BK_OK;
  }
  if (image_name.empty()) {
    if (plan.verbose) bk_report(FLASH_MSG_BOARD_NO_DEVICE);
    return BK_OK;
  }
  // The id counts only where the board gives one: an image 'a' with id 7 passes on a board 'a'
  // without an id and is refused on a board 'a' with id 8.
  const bool same = image_name == board.name && (!board.has_id || image_id == board.id);
  if (!same) {
    // The image's id is shown under the board's has_id, so that the line does not name an id that
    // played no part in the refusal.
    bk_report(FLASH_MSG_BOARD_REFUSED, path, device_words(image_name, board.has_id, image_id).c_str(),
                 device_words(board.name, board.has_id, board.id).c_str(), board.source.c_str());
    return BK_FAILED;
  }
  if (plan.verbose) bk_report(FLASH_MSG_BOARD_MATCHES, device_words(board.name, board.has_id, board.id).c_str());
  return BK_OK;
}

void flash_board_check_block_file(const InstallPlan& plan) {
  if (plan.verbose && plan.board.known && !plan.board.any) bk_report(FLASH_MSG_BOARD_BLOCK_FILE);
}
