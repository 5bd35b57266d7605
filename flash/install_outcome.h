// SPDX-License-Identifier: Apache-2.0
// What an installation did with each block it walked: the one record from
// which the summary line, the JSON result and the exit status are read, so
// that the three never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum BlockOutcomeStatus { BLOCK_INSTALLED, BLOCK_SKIPPED, BLOCK_FAILED };

// Why a block was skipped or failed, in fixed words a script can compare.
inline constexpr char BLOCK_REASON_NOT_FLASH[] = "not a flash block";
inline constexpr char BLOCK_REASON_NOT_SELECTED[] = "not selected";
inline constexpr char BLOCK_REASON_TYPE[] = "type cannot be installed";
inline constexpr char BLOCK_REASON_BAD_HCRC[] = "bad header checksum";
inline constexpr char BLOCK_REASON_BAD_VERIFY[] = "data check failed";
inline constexpr char BLOCK_REASON_SHORT_HEADER[] = "header checksum covers too little";
inline constexpr char BLOCK_REASON_OPEN[] = "partition cannot be opened";
inline constexpr char BLOCK_REASON_ERASE[] = "erase failed";
inline constexpr char BLOCK_REASON_WRITE[] = "decoding or writing failed";
inline constexpr char BLOCK_REASON_PAYLOAD_CUT[] = "payload cut short";
inline constexpr char BLOCK_REASON_PAYLOAD[] = "payload cannot be decoded";
inline constexpr char BLOCK_REASON_TOO_LARGE[] = "too large for its partition";
inline constexpr char BLOCK_REASON_DEVICE[] = "partition cannot take it";
inline constexpr char BLOCK_REASON_STOPPED[] = "stopped on request";
inline constexpr char BLOCK_REASON_CHANGED[] = "image changed while it was read";

// What a block's installation left on its partition.
enum PartitionLeft { PARTITION_UNTOUCHED, PARTITION_ERASED, PARTITION_PARTLY_WRITTEN, PARTITION_NEW };

// In fixed words, for the line that ends a failed installation and the
// JSON result.
inline const char* partition_left_words(PartitionLeft left) {
  switch (left) {
    case PARTITION_UNTOUCHED: return "untouched";
    case PARTITION_ERASED: return "erased";
    case PARTITION_PARTLY_WRITTEN: return "erased, partly written";
    case PARTITION_NEW: return "new";
  }
  return "untouched";
}

// A partition that the run was to install, and what it holds now.
struct PartitionOutcome {
  int32_t id = 0;        // mtdN
  std::string name;      // the block's, as the listing shows it
  PartitionLeft left = PARTITION_UNTOUCHED;
};

struct BlockOutcome {
  int32_t index = 0;
  int32_t id = 0;
  uint32_t type = 0;
  std::string name;  // as the listing shows it: up to its first zero byte
  BlockOutcomeStatus status = BLOCK_SKIPPED;
  const char* reason = "";  // one of BLOCK_REASON_*; "" for an installed block
  std::string message;      // the last line reported for a failed block
  int64_t bytes = 0;        // decoded bytes written (counted in a discard run)
  std::string partition;    // the device or simulation file; empty when none was opened
  PartitionLeft left = PARTITION_UNTOUCHED;  // what the block's installation left there
};

struct InstallOutcome {
  std::vector<BlockOutcome> blocks;  // every block walked, in image order
  // The walk reached the end of the image (or a header size that ends it):
  // false when the installation stopped early, at stopped_at.
  bool walk_ended = false;
  // The index of the first block that was not walked to its end: the failed
  // block without -s, or the place where the image could not be read on.
  // -1 when the walk ended.
  int32_t stopped_at = -1;
  std::string stop_message;  // the line that ended the walk early, if any
  double seconds = 0;        // from the image's opening to the walk's end
  // Every flash block the run was to install, in image order (those of a
  // stream that it never reached are not known), with what its partition
  // holds now: what an operator needs to know after a failed run.
  std::vector<PartitionOutcome> partitions;
};

inline int install_outcome_count(const InstallOutcome& outcome, BlockOutcomeStatus status) {
  int n = 0;
  for (const BlockOutcome& b : outcome.blocks) n += b.status == status ? 1 : 0;
  return n;
}

inline int64_t install_outcome_bytes(const InstallOutcome& outcome) {
  int64_t n = 0;
  for (const BlockOutcome& b : outcome.blocks) n += b.status == BLOCK_INSTALLED ? b.bytes : 0;
  return n;
}
