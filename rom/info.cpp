// SPDX-License-Identifier: Apache-2.0
#include "rom/info.h"

#include <cstdio>
#include <string>

#include "common/image_source.h"
#include "common/report.h"
#include "rom/extract.h"
#include "rom/listing.h"
#include "rom/open.h"
#include "rom/rom_texts.h"
#include "rom/walk.h"

namespace {

// The walk met bytes that differ from the signed ones before this block
// was extracted. BK_FAILED, after the line when that is why.
int changed_before_block(const RomWalk& walk) {
  if (image_changed(walk.fd)) {
    bk_report(ROM_MSG_CHANGED_BEFORE_BLOCK, walk.path, rom_changed_at(walk.fd), walk.index);
  }
  return BK_FAILED;
}

// The walk's record, or none: every call is a no-op without a listing.
struct ListingLog {
  RomListing* listing;

  bool print() const { return listing == nullptr || listing->print_lines; }
  RomListedBlock* add(const RomWalk& walk, const RomBlockCheck& check) {
    if (listing == nullptr) return nullptr;
    RomListedBlock block;
    block.index = walk.index;
    block.position = walk.position;
    block.header = walk.header;
    block.check = check;
    listing->blocks.push_back(block);
    return &listing->blocks.back();
  }
  // The walk came to its end; by_line: at a header that ends it, which the
  // last reported line names.
  int ended(int result, bool by_line = false) {
    if (listing != nullptr) {
      listing->walk_ended = true;
      if (by_line) listing->end_message = bk_last_report();
    }
    return result;
  }
  int stopped() {
    if (listing != nullptr) listing->end_message = bk_last_report();
    return BK_FAILED;
  }
};

// Walks every block of an open image, showing and, with a directory,
// extracting each. Returns BK_OK when the walk reaches its end with every
// file written and, when -f asked for data checks, every block's header and
// data good; BK_FAILED otherwise. Asked to check, a listing that shows a
// damaged block must not end like one of a good image.
int show_blocks(RomWalk* walk, const char* extract_dir, int32_t option_flags, int with_header, ListingLog log) {
  const bool print = log.print();
  const bool checking = (uint32_t(option_flags) & ROM_FLAG_CHECK_MASK) != 0;
  bool failed = false;  // a file could not be written
  int damaged = 0;      // blocks whose header or data failed the checks asked for
  // The walk ended where it should: the result says whether all went well,
  // and damaged blocks get a closing line, since the listing only showed them.
  const auto walk_ended = [&]() {
    if (damaged > 0) bk_report(ROM_MSG_BLOCKS_DAMAGED, damaged, walk->index);
    return failed || damaged > 0 ? BK_FAILED : BK_OK;
  };
  while (rom_walk_more(*walk)) {
    if (print) {
      std::printf("============block %d================\n", walk->index);
      std::printf("%-16s:%d\n", "blk offset", walk->position);
    }
    bk_forget_last_report();
    if (rom_walk_read(walk) != BK_OK) {
      changed_before_block(*walk);
      return log.stopped();
    }
    if (print) std::printf("%-16s:%d\n", "blk header", walk->header.hsize);
    if (!rom_walk_hsize_ok(*walk)) {
      bk_report(ROM_MSG_SUCK_HSIZE, walk->header.hsize);
      log.ended(BK_OK, true);
      return walk_ended();
    }
    const RomBlockCheck check = rom_walk_check(walk, option_flags);
    if (image_changed(walk->fd)) {
      changed_before_block(*walk);
      return log.stopped();
    }
    if (checking && (check.bad_hcrc || check.verify == ROM_VERIFY_BAD)) damaged += 1;
    RomListedBlock* listed = log.add(*walk, check);
    std::string file_name;
    if (extract_dir != nullptr) {
      file_name = rom_extract_name(extract_dir, *walk, check.bad_hcrc);
      bk_report(ROM_MSG_EXTRACT_TO, file_name.c_str(), with_header ? "with header" : "no header");
      if (listed != nullptr) listed->file = file_name;
    }
    if (print) rom_print_block_lines(walk->header, check, ROM_LISTING_INFO);
    if (extract_dir != nullptr) {
      bk_forget_last_report();
      int64_t bytes = 0;
      const int extracted = rom_extract_block(*walk, file_name, with_header, &bytes);
      if (listed != nullptr) {
        listed->bytes = bytes;
        listed->extracted = extracted == ROM_EXTRACT_WRITTEN;
        if (!listed->extracted) listed->message = bk_last_report();
      }
      if (extracted < 0) return log.stopped();
      if (extracted == ROM_EXTRACT_NO_FILE) failed = true;
    }
    bk_forget_last_report();
    if (rom_walk_advance(walk) != BK_OK) return log.stopped();
  }
  log.ended(BK_OK);
  return walk_ended();
}

}  // namespace

int rom_show_info(const char* path, const char* extract_dir, int32_t option_flags, int with_header,
                  int all_info, int image_fd, RomListing* listing) {
  RomWalk walk;
  RomHeader rom{};
  ListingLog log{listing};
  bk_forget_last_report();
  if (rom_walk_open(&walk, path, &rom, image_fd) != BK_OK) {
    log.stopped();
    return BK_FAILED;
  }
  if (listing != nullptr) {
    listing->opened = true;
    listing->kind = walk.kind;
    listing->rom = rom;
  }
  if (walk.kind == ROM_KIND_ROM && log.print()) {
    std::printf("============ROM<%s>=============\n", path);
    rom_print_rom_lines(rom);
  }
  int result = BK_OK;
  if (extract_dir != nullptr || all_info != 0) {
    result = show_blocks(&walk, extract_dir, option_flags, with_header, log);
  } else {
    log.ended(BK_OK);
  }
  rom_walk_close(&walk);
  return result;
}
