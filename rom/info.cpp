// SPDX-License-Identifier: Apache-2.0
#include "rom/info.h"

#include <cstdio>
#include <string>

#include "common/plural.h"
#include "common/report.h"
#include "rom/extract.h"
#include "rom/listing.h"
#include "rom/open.h"
#include "rom/rom_texts.h"
#include "rom/walk.h"

namespace {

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

// What the display of the blocks does besides showing them.
struct ShowRequest {
  const char* extract_dir;  // write each block into a file there; null: show only
  int32_t option_flags;     // -f: a check kind turns the data checks on
  bool with_header;         // extraction: the whole block as stored, not decoded
};

// Shows and, with a directory, extracts each block of the walk. Asked to
// check, a listing that shows a damaged block must not end like one of a
// good image.
class ShowVisitor final : public RomWalkVisitor {
 public:
  ShowVisitor(const ShowRequest& request, ListingLog log, const RomHeader& rom, int64_t first)
      : request_(request), log_(log), print_(log.print()), rom_(rom), first_(first) {
    check_flags = request.option_flags;
  }

  int opening(const RomWalk& walk) override {
    if (print_) {
      std::printf("============block %d================\n", walk.index);
      std::printf("%-16s:%d\n", "blk offset", walk.position);
    }
    return BK_OK;
  }

  void header_read(const RomWalk& walk) override {
    if (print_) std::printf("%-16s:%d\n", "blk header", walk.header.hsize);
  }

  int block(RomWalk* walk, const RomBlockCheck& check) override {
    const bool checking = (uint32_t(request_.option_flags) & ROM_FLAG_CHECK_MASK) != 0;
    if (checking && (check.bad_hcrc || check.verify == ROM_VERIFY_BAD)) damaged_ += 1;
    RomListedBlock* listed = log_.add(*walk, check);
    if (request_.extract_dir == nullptr) {
      if (print_) rom_print_block_lines(walk->header, check, ROM_LISTING_INFO);
      return BK_OK;
    }
    return extract(*walk, check, listed);
  }

  // The result of the walk that ended so: BK_OK when it reached its end
  // with every file written and nothing damaged.
  int result(RomWalkEnd end, const RomWalk& walk) {
    switch (end) {
      case RomWalkEnd::kEnd: {
        // A walk that ends cleanly can still have missed what the image
        // lacks: a cut at a block boundary or inside the last payload.
        const bool whole = rom_walk_end_disagreements(walk, rom_, first_, false) == 0;
        log_.ended(BK_OK, !whole);
        const int closed = closing(walk);
        return whole ? closed : BK_FAILED;
      }
      case RomWalkEnd::kBadHsize:
        rom_walk_report_hsize(walk);
        log_.ended(BK_OK, true);
        return closing(walk);
      case RomWalkEnd::kUnread: rom_walk_changed_before_block(walk); return log_.stopped();
      case RomWalkEnd::kStopped:
      case RomWalkEnd::kBadTotal: break;
    }
    return log_.stopped();
  }

 private:
  // The "extract to" line, the block's lines and its file.
  int extract(const RomWalk& walk, const RomBlockCheck& check, RomListedBlock* listed) {
    const std::string file_name = rom_extract_name(request_.extract_dir, walk, check.bad_hcrc);
    bk_report(ROM_MSG_EXTRACT_TO, file_name.c_str(), request_.with_header ? "with header" : "no header");
    if (listed != nullptr) listed->file = file_name;
    if (print_) rom_print_block_lines(walk.header, check, ROM_LISTING_INFO);
    bk_forget_last_report();
    int64_t bytes = 0;
    const RomExtracted extracted = rom_extract_block(walk, file_name, request_.with_header, &bytes);
    if (listed != nullptr) {
      listed->bytes = bytes;
      listed->extracted = extracted == RomExtracted::kWritten;
      if (!listed->extracted) listed->message = bk_last_report();
    }
    if (extracted == RomExtracted::kFailed) return BK_FAILED;
    if (extracted == RomExtracted::kNoFile) no_file_ = true;
    return BK_OK;
  }

  // The walk ended where it should: damaged blocks get a closing line,
  // since the listing only showed them.
  int closing(const RomWalk& walk) const {
    if (damaged_ > 0) bk_report(ROM_MSG_BLOCKS_DAMAGED, damaged_, walk.index, bk_plural(walk.index, "block", "blocks"),
                                bk_plural(damaged_, "its", "their"));
    return no_file_ || damaged_ > 0 ? BK_FAILED : BK_OK;
  }

  const ShowRequest request_;
  ListingLog log_;
  const bool print_;
  const RomHeader rom_;  // what the ROM header says of the blocks
  const int64_t first_;  // the position of the first block
  bool no_file_ = false;  // a block's file could not be written
  int damaged_ = 0;       // blocks whose header or data failed the checks asked for
};

// The ROM section and, with all_info or a directory, the walk of the blocks.
int show_image(const char* path, const ShowRequest& request, bool all_info, ImageReader& image, RomListing* listing) {
  RomWalk walk;
  RomHeader rom{};
  ListingLog log{listing};
  bk_forget_last_report();
  if (rom_walk_open(&walk, path, &rom, image) != BK_OK) return log.stopped();
  if (listing != nullptr) {
    listing->opened = true;
    listing->kind = walk.kind;
    listing->rom = rom;
  }
  if (walk.kind == ROM_KIND_ROM && log.print()) {
    std::printf("============ROM<%s>=============\n", path);
    rom_print_rom_lines(rom);
  }
  if (request.extract_dir == nullptr && !all_info) return log.ended(BK_OK);
  ShowVisitor visitor(request, log, rom, walk.position);
  return visitor.result(rom_walk_each(&walk, visitor), walk);
}

}  // namespace

int rom_show_info(const char* path, ImageReader& image, int32_t option_flags, bool all_info, RomListing* listing) {
  return show_image(path, ShowRequest{nullptr, option_flags, false}, all_info, image, listing);
}

int rom_extract_image(const char* path, ImageReader& image, const char* extract_dir, int32_t option_flags,
                      bool with_header, RomListing* listing) {
  return show_image(path, ShowRequest{extract_dir, option_flags, with_header}, true, image, listing);
}
