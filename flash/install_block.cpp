// SPDX-License-Identifier: Apache-2.0
#include "flash/install_block.h"

#include <cstdio>

#include "codec/decode.h"
#include "common/report.h"
#include "flash/flash_decode_write.h"
#include "flash/install_ubi.h"
#include "flash/install_ubi_volume.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_erase.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/stop_request.h"
#include "format/vocab.h"

int block_selected(int32_t id, const InstallPlan& plan) {
  if (plan.select_count <= 0) return 1;
  const int count = plan.select_count < INSTALL_SELECT_MAX ? plan.select_count : INSTALL_SELECT_MAX;
  for (int i = 0; i < count; ++i)
    if (plan.select_ids[i] == id) return 1;
  return 0;
}

FlashChunking flash_chunking(MtdKind kind, uint32_t type, bool block_align, uint32_t erasesize,
                             uint32_t writesize, uint32_t oobsize) {
  if (kind != MTD_KIND_NAND && kind != MTD_KIND_PLAIN) return {0, 0};
  if (writesize == 0) return {0, 0};
  if (kind == MTD_KIND_NAND && type == ROM_BLK_TYPE_NAND_OOB) {
    // One erase block of pages, each followed by its OOB area. With
    // block-align the tail is padded to a whole such chunk: that is made of
    // whole pages with their OOB bytes, as the OOB layout requires, and
    // always fits the chunk buffer, which one erase block plus one OOB area
    // would not.
    const uint32_t chunk = erasesize / writesize * oobsize + erasesize;
    return {chunk, block_align ? chunk : writesize + oobsize};
  }
  return {erasesize, block_align ? erasesize : writesize};
}

namespace {

// The type's row says whether a block goes to flash; a type outside the
// table fails the block like a bin block.
RomBlockRole role_of_type(uint32_t type) {
  const RomBlockTypeInfo* row = format_block_type(type);
  return row != nullptr ? row->role : ROM_ROLE_REFUSED;
}

// Sets the outcome's status and reason (when there is an outcome).
void mark(BlockOutcome* outcome, BlockOutcomeStatus status, const char* reason) {
  if (outcome == nullptr) return;
  outcome->status = status;
  outcome->reason = reason;
}

// An erase's result as the block's: BK_OK, BK_STOPPED, or BK_FAILED after
// the line that names the partition.
int32_t erase_outcome(int32_t erased, const MtdTarget& target, BlockOutcome* outcome) {
  if (erased == BK_STOPPED) return BK_STOPPED;
  if (erased >= 0) return BK_OK;
  bk_report(FLASH_MSG_ERASE_MTD_FAILED, target.device_path);
  mark(outcome, BLOCK_FAILED, BLOCK_REASON_ERASE);
  return BK_FAILED;
}

// Erases an open target as a whole, unless --changed-only erases block by
// block, only what differs.
int32_t erase_target(const MtdTarget& target, const InstallPlan& plan, BlockOutcome* outcome) {
  if (plan.verbose) bk_report(FLASH_MSG_ERASE_RANGE, 0u, target.size);
  if (plan.simulate || plan.changed_only) return BK_OK;
  return erase_outcome(mtd_erase(target.device, 0, target.size, plan.verbose, plan.mark_bad), target,
                       outcome);
}

// The erase blocks that the data do not reach: erased, as the erase of the
// whole partition leaves them, unless they are already (--changed-only).
int32_t erase_rest(const FlashBlockJob& job, const InstallPlan& plan, uint32_t data_end, BlockOutcome* outcome) {
  if (!plan.changed_only || plan.simulate || plan.discard) return BK_OK;
  const MtdTarget& target = job.target;
  return erase_outcome(flash_changed_rest(target.device, plan.verbose, plan.mark_bad, data_end, job.tally),
                       target, outcome);
}

// The meter of a block's data, when someone watches.
void start_meter(ProgressMeter* meter, const FlashBlockJob& job, const BlockOutcome* outcome,
                 const ProgressWatch* watch) {
  if (watch == nullptr) return;
  const BlockHeader& header = job.block.header;
  const char* partition = outcome != nullptr ? outcome->partition.c_str() : job.target.device_path;
  uint64_t decoded = header.length;
  // What the header declares counts, even where the decoder will refuse
  // the stream: the block fails then anyway.
  const CodecSizeAnswer size =
      codec_decoded_size(codec_payload_of(header, job.block.payload_offset), job.block.image, &decoded);
  const bool known = size == CODEC_SIZE_KNOWN || size == CODEC_SIZE_REFUSED;
  const ProgressBlock block{outcome != nullptr ? outcome->index : 0, header.id, header.name, partition,
                            &job.block.image, job.block.payload_offset, header.length, known ? &decoded : nullptr};
  progress_meter_start(meter, watch, block);
}

// Erases and writes an open target. Returns flash_decode_write's result, or
// BK_FAILED when an erase fails.
int32_t erase_and_write(const FlashBlockJob& job, const InstallPlan& plan, BlockOutcome* outcome,
                        const ProgressWatch* watch) {
  if (outcome != nullptr) outcome->left = PARTITION_ERASED;  // or partly, if the erase fails
  const int32_t erased = erase_target(job.target, plan, outcome);
  if (erased != BK_OK) return erased;
  if (plan.verbose) {
    bk_report(FLASH_MSG_WRITE_ALIGN, plan.simulate ? FLASH_TARGET_FAKE : FLASH_TARGET_FLASH,
              static_cast<int>(job.chunking.chunk_size), static_cast<int>(job.chunking.align_unit));
  }
  ProgressMeter meter;
  start_meter(&meter, job, outcome, watch);
  uint32_t data_end = 0;
  if (outcome != nullptr && !plan.discard) outcome->left = PARTITION_PARTLY_WRITTEN;
  const int32_t result = flash_decode_write(job, flash_write_options(plan), &meter, &data_end);
  progress_meter_end(&meter, result > 0 ? uint64_t(result) : 0, result >= 0);
  if (result == BK_STOPPED) return result;
  if (result == BK_CHANGED) {
    mark(outcome, BLOCK_FAILED, BLOCK_REASON_CHANGED);
    return result;
  }
  if (result < 0) {
    bk_report(FLASH_MSG_DECODE_FAILED, job.target.device_path);
    mark(outcome, BLOCK_FAILED, BLOCK_REASON_WRITE);
    return result;
  }
  const int32_t rest = erase_rest(job, plan, data_end, outcome);
  if (rest != BK_OK) return rest;
  if (plan.verbose) bk_report(FLASH_MSG_BLOCK_DONE);
  return result;
}

// A ubi block: written with the partition's erase counters kept, never
// erased as a whole first.
int32_t write_ubi(const FlashBlockJob& job, const InstallPlan& plan, BlockOutcome* outcome,
                  const ProgressWatch* watch) {
  ProgressMeter meter;
  start_meter(&meter, job, outcome, watch);
  const int32_t result = install_ubi_block(job, plan, outcome != nullptr ? outcome->index : 0, &meter);
  progress_meter_end(&meter, result > 0 ? uint64_t(result) : 0, result >= 0);
  if (result == BK_CHANGED) mark(outcome, BLOCK_FAILED, BLOCK_REASON_CHANGED);
  if (result < 0 && result != BK_STOPPED && result != BK_CHANGED) {
    bk_report(FLASH_MSG_DECODE_FAILED, job.target.device_path);
    mark(outcome, BLOCK_FAILED, BLOCK_REASON_WRITE);
  }
  if (result >= 0 && plan.verbose) bk_report(FLASH_MSG_BLOCK_DONE);
  return result;
}

// A ubi-volume block: into its volume through UBI, not into the partition.
int32_t write_ubi_volume(const FlashBlock& block, const InstallPlan& plan, BlockOutcome* outcome,
                         const ProgressWatch* watch) {
  const MtdTarget none;
  const FlashBlockJob job{block, none, {0, 0}, nullptr};
  ProgressMeter meter;
  start_meter(&meter, job, outcome, watch);
  const int32_t result = install_ubi_volume_block(block, plan, outcome != nullptr ? outcome->index : 0, &meter);
  progress_meter_end(&meter, result > 0 ? uint64_t(result) : 0, result >= 0);
  if (result == BK_STOPPED) mark(outcome, BLOCK_FAILED, BLOCK_REASON_STOPPED);
  if (result == BK_CHANGED) mark(outcome, BLOCK_FAILED, BLOCK_REASON_CHANGED);
  if (result < 0 && result != BK_STOPPED && result != BK_CHANGED) mark(outcome, BLOCK_FAILED, BLOCK_REASON_WRITE);
  if (result >= 0) {
    mark(outcome, BLOCK_INSTALLED, "");
    if (outcome != nullptr) outcome->bytes = result;
  }
  return result;
}

// The outcome's partition, named before it is opened, so that a partition
// that cannot be opened is named too.
void name_partition(const BlockHeader& header, const InstallPlan& plan, BlockOutcome* outcome) {
  if (outcome == nullptr) return;
  char name[64] = {};
  int32_t number = header.id;
  (void)mtd_partition_of(header, mtd_opening_of(plan), &number);  // a closed one: its id
  if (plan.simulate) {
    mtd_simulation_name(header, number, name, sizeof name);
  } else {
    mtd_device_path(name, sizeof name, number);
  }
  outcome->partition = name;
}

}  // namespace

int32_t install_block(const FlashBlock& block, const InstallPlan& plan, FlashChangedTally* tally,
                      BlockOutcome* outcome, const ProgressWatch* watch) {
  const BlockHeader& header = block.header;
  switch (role_of_type(header.type)) {
    case ROM_ROLE_PASSED_OVER: mark(outcome, BLOCK_SKIPPED, BLOCK_REASON_NOT_FLASH); return 0;
    case ROM_ROLE_REFUSED: mark(outcome, BLOCK_FAILED, BLOCK_REASON_TYPE); return BK_FAILED;
    case ROM_ROLE_FLASH: break;
  }
  if (!block_selected(header.id, plan)) {
    if (plan.verbose) bk_report(FLASH_MSG_SKIP_BLOCK, header.id);
    mark(outcome, BLOCK_SKIPPED, BLOCK_REASON_NOT_SELECTED);
    return 0;
  }
  name_partition(header, plan, outcome);
  if (header.type == ROM_BLK_TYPE_UBI_VOLUME) return write_ubi_volume(block, plan, outcome, watch);
  MtdTarget target;
  if (mtd_open_target(header, mtd_opening_of(plan), &target, &block.image) != 0) {
    mark(outcome, BLOCK_FAILED, BLOCK_REASON_OPEN);
    return BK_FAILED;
  }
  const FlashBlockJob job{block, target,
                          flash_chunking(target.kind, header.type, plan.block_align, target.erasesize,
                                         target.writesize, target.oobsize),
                          tally};
  const int32_t result = header.type == ROM_BLK_TYPE_UBI ? write_ubi(job, plan, outcome, watch)
                                                         : erase_and_write(job, plan, outcome, watch);
  if (result == BK_STOPPED) mark(outcome, BLOCK_FAILED, BLOCK_REASON_STOPPED);
  if (result >= 0) {
    mark(outcome, BLOCK_INSTALLED, "");
    if (outcome != nullptr) {
      outcome->bytes = result;
      outcome->left = plan.discard ? PARTITION_ERASED : PARTITION_NEW;
    }
  }
  return result;
}
