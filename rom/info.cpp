#include "rom/info.h"

#include <cstdio>
#include <string>

#include "common/report.h"
#include "rom/extract.h"
#include "rom/listing.h"
#include "rom/open.h"
#include "rom/rom_texts.h"
#include "rom/walk.h"

namespace {

// Walks every block of an open image, showing and, with a directory,
// extracting each. Returns BK_OK when the walk reaches its end with every
// file written, BK_FAILED otherwise.
int show_blocks(RomWalk* walk, const char* extract_dir, int32_t option_flags, int with_header) {
  bool missing_file = false;
  while (rom_walk_more(*walk)) {
    std::printf("============block %d================\n", walk->index);
    std::printf("%-16s:%d\n", "blk offset", walk->position);
    if (rom_walk_read(walk) != BK_OK) return BK_FAILED;
    std::printf("%-16s:%d\n", "blk header", walk->header.hsize);
    if (!rom_walk_hsize_ok(*walk)) {
      bk_report(ROM_MSG_SUCK_HSIZE, walk->header.hsize);
      return missing_file ? BK_FAILED : BK_OK;
    }
    const RomBlockCheck check = rom_walk_check(walk, option_flags);
    std::string file_name;
    if (extract_dir != nullptr) {
      file_name = rom_extract_name(extract_dir, *walk, check.bad_hcrc);
      bk_report(ROM_MSG_EXTRACT_TO, file_name.c_str(), with_header ? "with header" : "no header");
    }
    rom_print_block_lines(walk->header, check, ROM_LISTING_INFO);
    if (extract_dir != nullptr) {
      const int extracted = rom_extract_block(*walk, file_name, with_header);
      if (extracted < 0) return BK_FAILED;
      if (extracted == ROM_EXTRACT_NO_FILE) missing_file = true;
    }
    if (rom_walk_advance(walk) != BK_OK) return BK_FAILED;
  }
  return missing_file ? BK_FAILED : BK_OK;
}

}  // namespace

int rom_show_info(const char* path, const char* extract_dir, int32_t option_flags, int with_header,
                  int all_info, int image_fd) {
  RomWalk walk;
  RomHeader rom{};
  if (rom_walk_open(&walk, path, &rom, image_fd) != BK_OK) return BK_FAILED;
  if (walk.kind == ROM_KIND_ROM) {
    std::printf("============ROM<%s>=============\n", path);
    rom_print_rom_lines(rom);
  }
  int result = BK_OK;
  if (extract_dir != nullptr || all_info != 0) result = show_blocks(&walk, extract_dir, option_flags, with_header);
  rom_walk_close(&walk);
  return result;
}
