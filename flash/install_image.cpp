// SPDX-License-Identifier: Apache-2.0
#include "flash/install_image.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/plural.h"
#include "common/report.h"
#include "flash/board_check.h"
#include "flash/install_block.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/stop_request.h"
#include "flash/partition_outcome.h"
#include "flash/preflight_whole.h"
#include "rom/listing.h"
#include "rom/open.h"
#include "rom/rom_texts.h"
#include "rom/walk.h"

namespace {

// The pre-flight's record of the block the walk stands on, or null when
// the image no longer shows the header that the pre-flight looked at.
const PreflightBlock* planned_block(const PreparedInstall& prepared, size_t at, const RomWalk& walk) {
  if (at >= prepared.blocks.size()) return nullptr;
  const PreflightBlock& block = prepared.blocks[at];
  if (block.offset != walk.position || std::memcmp(block.raw.bytes, walk.raw.bytes, ROM_HEADER_SIZE) != 0) {
    return nullptr;
  }
  return &block;
}

// An unsigned stream cannot be walked twice: each block gets its pre-flight
// when the walk reaches it, with its partition's lock. Nothing of the
// blocks before it can be undone then, which the manual page says.
const PreflightBlock* check_as_it_comes(const RomWalk& walk, const RomBlockCheck& check, const InstallPlan& plan,
                                        PreparedInstall* prepared) {
  PreflightBlock block = preflight_record(walk.index, walk.position, walk.raw.bytes, check);
  preflight_probe_block(&block, plan);
  std::vector<PreflightBlock> one{block};
  // The -o ids are compared with the whole image only in advance.
  const int verdict = preflight_check(&one, plan, walk.path, false);
  if (verdict < 0) return nullptr;
  if (one[0].verdict == PREFLIGHT_INSTALL && prepared->lock.add(one[0], plan) != BK_OK) return nullptr;
  prepared->blocks.push_back(one[0]);
  return &prepared->blocks.back();
}

// Why the pre-flight refused a block, in the words of the outcome record.
const char* refusal_reason(PreflightVerdict verdict) {
  switch (verdict) {
    case PREFLIGHT_INSTALL:
    case PREFLIGHT_PASSED_OVER: return "";
    case PREFLIGHT_BAD_HCRC: return BLOCK_REASON_BAD_HCRC;
    case PREFLIGHT_DAMAGED_PASSED_OVER: return BLOCK_REASON_DAMAGED;
    case PREFLIGHT_SHORT_HEADER: return BLOCK_REASON_SHORT_HEADER;
    case PREFLIGHT_BAD_DATA: return BLOCK_REASON_BAD_VERIFY;
    case PREFLIGHT_PAYLOAD_CUT: return BLOCK_REASON_PAYLOAD_CUT;
    case PREFLIGHT_REFUSED_TYPE: return BLOCK_REASON_TYPE;
    case PREFLIGHT_BAD_PAYLOAD_TYPE:
    case PREFLIGHT_BAD_PAYLOAD_HEADER:
    case PREFLIGHT_BAD_STREAM: return BLOCK_REASON_PAYLOAD;
    case PREFLIGHT_NO_PARTITION: return BLOCK_REASON_OPEN;
    case PREFLIGHT_TOO_LARGE: return BLOCK_REASON_TOO_LARGE;
    default: return BLOCK_REASON_DEVICE;
  }
}

// The record of the walk so far; every call is a no-op without one.
struct OutcomeLog {
  InstallOutcome* outcome;

  BlockOutcome* begin(const RomWalk& walk) {
    if (outcome == nullptr) return nullptr;
    const BlockHeader& h = walk.header;
    BlockOutcome block;
    block.index = walk.index;
    block.id = h.id;
    block.type = h.type;
    block.name = format_text(h.name, sizeof h.name).text;
    outcome->blocks.push_back(block);
    return &outcome->blocks.back();
  }
  // A failed block keeps the last line reported while it was handled.
  void end(BlockOutcome* block) {
    if (block != nullptr && block->status == BLOCK_FAILED) block->message = bk_last_report();
  }
  // The walk stops early; index is the first block not walked to its end.
  void stop_at(int32_t index) {
    if (outcome == nullptr) return;
    outcome->stopped_at = index;
    outcome->stop_message = bk_last_report();
  }
  void stop(const RomWalk& walk) { stop_at(walk.index); }
  void ended() {
    if (outcome != nullptr) outcome->walk_ended = true;
  }
  // Every block is done, but the run was asked to stop: it fails with the
  // line that said so, and no block is left to name as not installed.
  void stopped_after_all() {
    ended();
    if (outcome != nullptr) outcome->stop_message = bk_last_report();
  }
};

// The image is for this board (flash/board_check.h); a block file has no
// ROM header to compare.
bool board_matches(const char* path, const RomWalk& walk, const RomHeader& rom, const InstallPlan& plan) {
  if (walk.kind != ROM_KIND_ROM) {
    flash_board_check_block_file(plan);
    return true;
  }
  return flash_board_check(path, rom, plan) == BK_OK;
}

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

struct WalkOutcome {
  int result;    // BK_OK: the walk came to its end
  int left_out;  // blocks skipped with -s
  int walked;    // blocks the walk met
};

// The installation's walk: lists each header (with -V) and installs every
// block that the pre-flight let through, comparing each header with what
// the pre-flight saw (or, on an unsigned stream, giving it its pre-flight
// as it comes).
class InstallVisitor final : public RomWalkVisitor {
 public:
  InstallVisitor(const InstallPlan& plan, PreparedInstall* prepared, FlashChangedTally* tally, OutcomeLog log,
                 const ProgressWatch* watch)
      : plan_(plan), prepared_(prepared), tally_(tally), log_(log), watch_(watch) {}

  // A stop that came between blocks ends the walk before the next one.
  int opening(const RomWalk& walk) override {
    if (const int signal_number = flash_stop_signal(); signal_number != 0) {
      bk_report(FLASH_MSG_STOPPED_BEFORE_BLOCK, flash_stop_signal_name(signal_number), walk.index);
      return BK_FAILED;
    }
    if (plan_.verbose) {
      std::printf(FLASH_MSG_LABEL_NUMBER, "blk index", walk.index);
      std::printf(FLASH_MSG_LABEL_NUMBER, "blk offset", walk.position);
    }
    return BK_OK;
  }

  void header_read(const RomWalk& walk) override {
    if (plan_.verbose) std::printf(FLASH_MSG_LABEL_NUMBER, "blk header", static_cast<int>(walk.header.hsize));
  }

  int block(RomWalk* walk, const RomBlockCheck& check) override {
    const PreflightBlock* planned = plan_of(*walk, check);
    if (planned == nullptr) return BK_FAILED;
    if (plan_.verbose) rom_print_block_lines(walk->header, planned->check, ROM_LISTING_INSTALL);
    BlockOutcome* outcome = log_.begin(*walk);
    // Passed-over blocks go through install_block too, which leaves them
    // alone and (with -V) says so.
    const bool cleared = planned->verdict == PREFLIGHT_INSTALL || planned->verdict == PREFLIGHT_PASSED_OVER;
    const int32_t result =
        cleared ? install_block(FlashBlock{walk->header, *walk->image, rom_walk_payload_offset(*walk)}, plan_, tally_,
                                outcome, watch_)
                : refused(*planned, outcome);
    log_.end(outcome);
    at_ += 1;
    return after_block(*walk, result, outcome);
  }

  // How the walk that ended so went, recorded.
  WalkOutcome result(RomWalkEnd end, const RomWalk& walk) {
    switch (end) {
      case RomWalkEnd::kBadHsize:
        // Nothing after this header can be found: an image cut short.
        rom_walk_report_hsize(walk);
        break;
      case RomWalkEnd::kEnd: return at_end(walk);
      case RomWalkEnd::kUnread: rom_walk_changed_before_block(walk); break;
      case RomWalkEnd::kStopped: break;
      case RomWalkEnd::kBadTotal:
        // The block itself is done; it is the next one that cannot be found.
        log_.stop_at(walk.index + 1);
        return {BK_FAILED, left_out_, walk.index};
    }
    log_.stop(walk);
    return {BK_FAILED, left_out_, walk.index};
  }

 private:
  // The pre-flight's record of the block: the preparation's, when the header is
  // the one it saw; an unsigned stream's, made now.
  const PreflightBlock* plan_of(const RomWalk& walk, const RomBlockCheck& check) {
    if (prepared_->per_block) return check_as_it_comes(walk, check, plan_, prepared_);
    const PreflightBlock* planned = planned_block(*prepared_, at_, walk);
    if (planned == nullptr) bk_report(FLASH_MSG_PREFLIGHT_CHANGED, walk.index);
    return planned;
  }

  // A block the pre-flight refused, which it said; -s goes on past it.
  static int32_t refused(const PreflightBlock& planned, BlockOutcome* outcome) {
    if (outcome != nullptr) {
      outcome->status = BLOCK_FAILED;
      outcome->reason = refusal_reason(planned.verdict);
      outcome->message.assign(planned.message.data(), planned.message.size());
      outcome->named = true;
    }
    return BK_FAILED;
  }

  // Whether the walk goes on after a block that gave result: BK_OK, or
  // BK_FAILED after the line that ends it.
  int after_block(const RomWalk& walk, int32_t result, BlockOutcome* outcome) {
    // Bytes that differ from the signed ones end the walk even with -s: the
    // rest of the image is no longer what was signed either.
    if (result == BK_CHANGED || walk.image->changed()) {
      bk_report(plan_.stream ? FLASH_MSG_CHANGED_IN_BLOCK : FLASH_MSG_CHANGED_DURING_RUN, walk.path,
                rom_changed_at(*walk.image), walk.index, walk.header.id);
      if (outcome != nullptr && outcome->status != BLOCK_FAILED) {
        outcome->status = BLOCK_FAILED;
        outcome->reason = BLOCK_REASON_CHANGED;
      }
      return BK_FAILED;
    }
    // A stop ends the walk even with -s: the operator asked for it.
    if (result == BK_STOPPED) {
      char device[32];
      mtd_device_path(device, sizeof device, walk.header.id);
      const bool named = outcome != nullptr && !outcome->partition.empty();
      bk_report(FLASH_MSG_STOPPED_IN_BLOCK, flash_stop_signal_name(flash_stop_signal()), walk.index,
                   named ? outcome->partition.c_str() : device);
      return BK_FAILED;
    }
    if (result < 0) {
      if (!plan_.skip_bad) return BK_FAILED;
      bk_report(FLASH_MSG_SKIP_FAILED_BLOCK, walk.index);
      left_out_ += 1;
    }
    return BK_OK;
  }

  // The walk came to the image's end. A request that came after the last
  // boundary: everything is written, but the run was asked to end, so it
  // does not count as done (no restart).
  WalkOutcome at_end(const RomWalk& walk) {
    if (const int signal_number = flash_stop_signal(); signal_number != 0) {
      bk_report(FLASH_MSG_STOPPED_AFTER_LAST, flash_stop_signal_name(signal_number));
      log_.stopped_after_all();
      return {BK_FAILED, left_out_, walk.index};
    }
    log_.ended();
    return {BK_OK, left_out_, walk.index};
  }

  const InstallPlan& plan_;
  PreparedInstall* prepared_;
  FlashChangedTally* tally_;
  OutcomeLog log_;
  const ProgressWatch* watch_;
  size_t at_ = 0;      // the block's place in the preparation
  int left_out_ = 0;   // blocks skipped with -s
};

}  // namespace

void install_outcome_refused(const PreparedInstall& prepared, InstallOutcome* outcome) {
  if (outcome == nullptr) return;
  outcome->stop_message = bk_last_report();
  outcome->stopped_at = 0;
  outcome->refused = true;
  outcome->preflight_blocks = static_cast<int32_t>(prepared.blocks.size());
  for (const PreflightBlock& p : prepared.blocks) {
    const char* reason = refusal_reason(p.verdict);
    if (*reason == '\0') continue;
    BlockOutcome block;
    block.index = p.index;
    block.id = p.header.id;
    block.type = p.header.type;
    block.name = format_text(p.header.name, sizeof p.header.name).text;
    block.status = BLOCK_FAILED;
    block.reason = reason;
    block.message.assign(p.message.data(), p.message.size());
    block.named = true;
    outcome->blocks.push_back(block);
  }
  // Nothing was erased: every partition the run was to install is untouched.
  install_outcome_partitions(prepared.blocks, outcome);
}

namespace {

// The block headers a stream's signed companion vouches for in advance,
// as the pre-flight's records.
int gather_advance_headers(const InstallPlan& plan, PreparedInstall* prepared) {
  for (size_t i = 0; i < plan.headers->size(); ++i) {
    const PreflightHeader& h = (*plan.headers)[i];
    HeaderBuffer buffer{};
    std::memcpy(buffer.bytes, h.bytes, ROM_HEADER_SIZE);
    BlockHeader decoded;
    format_decode_block_header(buffer.bytes, &decoded);
    // The walk cannot pass it, so nothing after it can be found: an
    // image cut short there, refused before its first byte is written.
    if (decoded.hsize > ROM_BLK_HSIZE_MAX) {
      bk_report(ROM_MSG_SUCK_HSIZE, static_cast<int>(decoded.hsize));
      return BK_FAILED;
    }
    const RomBlockCheck check{format_header_crc(&buffer, decoded.hsize) != decoded.hcrc, ROM_VERIFY_NONE};
    prepared->blocks.push_back(
        preflight_record(static_cast<int32_t>(i), static_cast<int64_t>(h.position), h.bytes, check));
  }
  return BK_OK;
}

// A file's blocks, from one walk of the whole file (read whole before
// anything is erased; the installation reads it again through the same
// reader). *disagreements counts what the walk and the ROM header disagree on.
int gather_file(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared, RomWalk* walk,
                int* disagreements) {
  RomHeader rom{};
  if (rom_walk_open(walk, path, &rom, image) != BK_OK) return BK_FAILED;
  if (!board_matches(path, *walk, rom, plan)) return BK_FAILED;
  prepared->board_checked = true;
  const int64_t first = walk->position;
  const int gathered = preflight_gather_file(walk, plan.option_flags, &prepared->blocks);
  if (gathered != BK_OK || walk->image->changed()) {
    rom_walk_changed_before_block(*walk);
    install_mark_passed_over(&prepared->blocks, plan);
    return BK_FAILED;
  }
  *disagreements = preflight_file_disagreements(*walk, rom, first, prepared->blocks);
  return preflight_read_whole(*walk);
}

}  // namespace

int install_prepare(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared) {
  prepared->blocks.clear();
  prepared->lock.release();
  prepared->ready = false;
  prepared->per_block = false;
  if (plan.stream && plan.headers == nullptr) {
    // Nothing of the stream may be read here; the folder of a simulation
    // run is locked now, partitions as their blocks come.
    prepared->per_block = true;
    if (prepared->lock.take_folder(plan) != BK_OK) return BK_FAILED;
    prepared->ready = true;
    return BK_OK;
  }
  if (plan.headers != nullptr && gather_advance_headers(plan, prepared) != BK_OK) return BK_FAILED;
  RomWalk walk;
  int disagreements = 0;
  if (plan.headers == nullptr && gather_file(path, image, plan, prepared, &walk, &disagreements) != BK_OK) {
    return BK_FAILED;
  }
  preflight_probe_partitions(&prepared->blocks, plan);
  if (walk.image != nullptr) preflight_measure_open_streams(&prepared->blocks, *walk.image, plan);
  // An image that disagrees with itself is refused whole, -s or not: no
  // choice of its blocks is the image that was built.
  if (preflight_check(&prepared->blocks, plan, path, true) < 0 || disagreements > 0) return BK_FAILED;
  if (prepared->lock.take(prepared->blocks, plan) != BK_OK) return BK_FAILED;
  prepared->ready = true;
  return BK_OK;
}

namespace {

// What the end of an installation reads besides the walk.
struct InstallRun {
  PreparedInstall* prepared;
  InstallOutcome* record;
  const FlashChangedTally* tally;
  OutcomeLog* log;
};

// After the walk: what only the end of a stream tells, what --changed-only
// saved, and the lines of a run that left blocks out. Returns the result
// of the whole installation.
int finish_installation(const RomWalk& walk, const RomHeader& rom, int64_t first, const InstallPlan& plan,
                        const InstallRun& run, WalkOutcome outcome) {
  PreparedInstall* prepared = run.prepared;
  InstallOutcome* record = run.record;
  const FlashChangedTally& tally = *run.tally;
  OutcomeLog& log = *run.log;
  // A stream could not be read whole in advance: that it ended where its
  // ROM header says it ends is known only now.
  if (plan.stream && outcome.result == BK_OK && rom_walk_end_disagreements(walk, rom, first, true) > 0) {
    outcome.result = BK_FAILED;
    if (record != nullptr) record->walk_ended = false;
    log.stop_at(walk.index);
  }
  // A stream checked as it came: its -o ids are known only now.
  if (prepared->per_block && outcome.result == BK_OK && preflight_missing_ids(prepared->blocks, plan) > 0) {
    outcome.result = BK_FAILED;
  }
  // What --changed-only saved, whether the run went to its end or not.
  if (plan.changed_only) {
    bk_report(FLASH_MSG_CHANGED_SUMMARY, tally.kept, bk_plural(tally.kept, "erase block", "erase blocks"),
                 tally.rewritten, tally.erased);
    if (record != nullptr) record->changed = {tally.kept, tally.rewritten, tally.erased};
  }
  install_outcome_partitions(prepared->blocks, record);
  const bool done = outcome.result == BK_OK && outcome.left_out == 0;
  if (done && plan.verbose) bk_report(FLASH_MSG_ROM_DONE);
  // -s goes on past a block it leaves out, but the run still fails, so that
  // a script never takes a partition that was left as it was (or half
  // written) for an installed one.
  if (outcome.result == BK_OK && outcome.left_out > 0) {
    bk_report(FLASH_MSG_BLOCKS_SKIPPED, outcome.left_out, outcome.walked, bk_plural(outcome.walked, "block", "blocks"),
                 bk_plural(outcome.left_out, "was", "were"));
  }
  return done ? BK_OK : BK_FAILED;
}

}  // namespace

int install_image(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared,
                  InstallOutcome* record, const ProgressWatch* watch) {
  timespec started{};
  clock_gettime(CLOCK_MONOTONIC, &started);
  if (record != nullptr) *record = InstallOutcome{};
  OutcomeLog log{record};
  // The time of the run, whichever way it ends.
  const auto failed = [&]() {
    if (record != nullptr) record->seconds = seconds_since(started);
    if (prepared != nullptr) install_outcome_partitions(prepared->blocks, record);
    return BK_FAILED;
  };
  PreparedInstall own;
  bk_forget_last_report();
  if (prepared == nullptr || !prepared->ready) {
    if (prepared == nullptr) prepared = &own;
    if (install_prepare(path, image, plan, prepared) != BK_OK) {
      install_outcome_refused(*prepared, record);
      return failed();
    }
  }
  RomWalk walk;
  RomHeader rom{};
  if (rom_walk_open(&walk, path, &rom, image) != BK_OK) {
    log.stop_at(0);
    return failed();
  }
  // A stream's ROM header is read only now, still before the first erase.
  if (!prepared->board_checked && !board_matches(path, walk, rom, plan)) {
    log.stop_at(0);
    return failed();
  }
  const int64_t first = walk.position;
  if (walk.kind == ROM_KIND_ROM && plan.verbose) rom_print_rom_lines(rom);
  FlashChangedTally tally;
  InstallVisitor visitor(plan, prepared, &tally, log, watch);
  WalkOutcome outcome = visitor.result(rom_walk_each(&walk, visitor), walk);
  if (record != nullptr) record->seconds = seconds_since(started);
  return finish_installation(walk, rom, first, plan, InstallRun{prepared, record, &tally, &log}, outcome);
}
