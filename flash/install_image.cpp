// SPDX-License-Identifier: Apache-2.0
#include "flash/install_image.h"

#include <cstdio>

#include "common/image_source.h"
#include "flash/mtd/flash_texts.h"
#include "flash/install_block.h"
#include "flash/mtd/report.h"
#include "flash/mtd/stop_request.h"
#include "rom/listing.h"
#include "rom/open.h"
#include "rom/walk.h"

namespace {

// A block whose header or data cannot be vouched for is not installed
// unless -f force asks for it: a damaged header may name another partition
// than the one its data belong to (a flipped id byte sends a root file
// system over the kernel), and a failed data check means the payload is not
// what its maker wrote. A header shorter than 128 bytes has a checksum
// that covers only that many bytes: its id, type and length are as
// unchecked as those of a bad header. All are known before the partition is
// opened, so a refused block leaves its partition exactly as it was. True,
// after the refusal's line, when the block is not to be installed.
bool block_refused(const BlockHeader& header, const RomBlockCheck& check, int32_t option_flags, int index,
                   const char* path) {
  if ((uint32_t(option_flags) & ROM_FLAG_FORCE) != 0) return false;
  if (check.bad_hcrc) {
    flash_report(FLASH_MSG_REFUSED_HCRC, index);
    return true;
  }
  if (!rom_header_fully_checked(header)) {
    flash_report(FLASH_MSG_REFUSED_SHORT_HEADER, index, static_cast<unsigned>(header.hsize), path);
    return true;
  }
  if (check.verify == ROM_VERIFY_BAD) {
    flash_report(FLASH_MSG_REFUSED_VERIFY, index);
    return true;
  }
  return false;
}

// A read of a header (or of the data check before the partition is opened)
// met changed bytes: nothing of this block was written. BK_FAILED, after the
// line when the source refused the bytes (any other failure has its own).
int changed_before_block(const RomWalk& walk) {
  if (image_changed(walk.fd)) flash_report(FLASH_MSG_CHANGED_BEFORE_BLOCK, walk.path, rom_changed_at(walk.fd), walk.index);
  return BK_FAILED;
}

// Walks and installs every block. BK_OK at the end of the walk with every
// block installed, BK_FAILED otherwise: -s goes on past a failed block, but
// the run still fails, so that a script never takes a partition that was
// left as it was (or half written) for an installed one.
int install_blocks(RomWalk* walk, const RunSettings& settings, FlashChangedTally* tally) {
  int skipped = 0;
  // verify_writes is what allows the stored data to be checked at all.
  const int32_t check_flags = settings.verify_writes ? settings.option_flags : 0;
  while (rom_walk_more(*walk)) {
    if (const int signal_number = flash_stop_signal(); signal_number != 0) {
      flash_report(FLASH_MSG_STOPPED_BEFORE_BLOCK, flash_stop_signal_name(signal_number), walk->index);
      return BK_FAILED;
    }
    if (settings.verbose) {
      std::printf(FLASH_MSG_LABEL_NUMBER, "blk index", walk->index);
      std::printf(FLASH_MSG_LABEL_NUMBER, "blk offset", walk->position);
    }
    if (rom_walk_read(walk) != BK_OK) return changed_before_block(*walk);
    const BlockHeader& header = walk->header;
    if (settings.verbose) std::printf(FLASH_MSG_LABEL_NUMBER, "blk header", static_cast<int>(header.hsize));
    if (!rom_walk_hsize_ok(*walk)) {
      flash_report(FLASH_MSG_SUCK_HSIZE, static_cast<int>(header.hsize));
      break;  // the end of the walk, as if the image ended here
    }
    const RomBlockCheck check = rom_walk_check(walk, check_flags);
    if (image_changed(walk->fd)) return changed_before_block(*walk);
    if (settings.verbose) rom_print_block_lines(header, check, ROM_LISTING_INSTALL);
    int32_t result;
    if (block_refused(header, check, settings.option_flags, walk->index, walk->path)) {
      result = BK_FAILED;
    } else {
      result = install_block(header, walk->fd, rom_walk_payload_offset(*walk), header.length, settings, tally);
    }
    // A stop ends the walk even with -s: the operator asked for it.
    // Bytes that differ from the signed ones end the walk even with -s: the
    // rest of the image is no longer what was signed either.
    if (result == BK_CHANGED || image_changed(walk->fd)) {
      flash_report(FLASH_MSG_CHANGED_IN_BLOCK, walk->path, rom_changed_at(walk->fd), walk->index, header.id);
      return BK_FAILED;
    }
    if (result == BK_STOPPED) {
      flash_report(FLASH_MSG_STOPPED_IN_BLOCK, flash_stop_signal_name(flash_stop_signal()), walk->index, header.id);
      return BK_FAILED;
    }
    if (result < 0) {
      if (!settings.skip_bad) return BK_FAILED;
      flash_report(FLASH_MSG_SKIP_FAILED_BLOCK, walk->index);
      skipped += 1;
    }
    if (rom_walk_advance(walk) != BK_OK) return BK_FAILED;
  }
  // A request that came after the last boundary: everything is written, but
  // the run was asked to end, so it does not count as done (no restart).
  if (const int signal_number = flash_stop_signal(); signal_number != 0) {
    flash_report(FLASH_MSG_STOPPED_AFTER_LAST, flash_stop_signal_name(signal_number));
    return BK_FAILED;
  }
  if (skipped > 0) {
    flash_report(FLASH_MSG_BLOCKS_SKIPPED, skipped, walk->index);
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

int install_image(const char* path, const RunSettings& settings, int image_fd) {
  RomWalk walk;
  RomHeader rom{};
  if (rom_walk_open(&walk, path, &rom, image_fd) != BK_OK) return BK_FAILED;
  if (walk.kind == ROM_KIND_ROM && settings.verbose) rom_print_rom_lines(rom);
  FlashChangedTally tally;
  const int result = install_blocks(&walk, settings, &tally);
  // What --changed-only saved, whether the run went to its end or not.
  if (settings.changed_only) flash_report(FLASH_MSG_CHANGED_SUMMARY, tally.kept, tally.rewritten, tally.erased);
  if (result == BK_OK && settings.verbose) flash_report(FLASH_MSG_ROM_DONE);
  rom_walk_close(&walk);
  return result < 0 ? BK_FAILED : BK_OK;
}
