// SPDX-License-Identifier: Apache-2.0
// The installation one run asks for: which blocks go onto which partitions,
// with which checks, what stops the run, how much it says. The entry works
// it out once from the command line (cli/install_plan.h); the pre-flight
// and the installation read the same record and never edit it, so what the
// pre-flight cleared is what the installation does.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "flash/mtd/mtd_target.h"
#include "format/format.h"

inline constexpr int INSTALL_SELECT_MAX = 32;

// A block header as a stream's signed companion gives it in advance: where
// the walk will meet it, and its 128 bytes.
struct PreflightHeader {
  uint64_t position;
  uint8_t bytes[ROM_HEADER_SIZE];
};

// Every slot of the selection unused.
constexpr std::array<int32_t, INSTALL_SELECT_MAX> install_no_selection() {
  std::array<int32_t, INSTALL_SELECT_MAX> ids{};
  for (int32_t& id : ids) id = -1;
  return ids;
}

struct InstallPlan {
  // Which blocks: every flash block when select_count is 0, else those
  // whose id is among the first select_count slots of select_ids (-o; the
  // count goes on past INSTALL_SELECT_MAX, the slots do not).
  std::array<int32_t, INSTALL_SELECT_MAX> select_ids = install_no_selection();
  int32_t select_count = 0;

  // Onto which partitions: the devices, or with simulate a simulation file
  // beside each (-m); discard gathers and counts but writes nothing.
  bool simulate = false;
  bool discard = false;
  // Slot mode: the blocks the slot table names go to the chosen slot's
  // partitions, and the slot partitions are closed to every other block;
  // null: each block goes to the partition of its id.
  const PartitionRoutes* routes = nullptr;

  // With which checks: option_flags' check kind checks the stored data in
  // the pre-flight, ROM_FLAG_FORCE installs damaged blocks all the same
  // (-f); readback compares every written chunk with the flash;
  // changed_only writes only the erase blocks that differ.
  int32_t option_flags = 0;
  bool readback = false;
  bool changed_only = false;

  // How the data go in: in chunks of whole erase blocks (block_align) or of
  // pages, the last one padded with pad_byte; mark_bad marks an erase
  // block bad whose erase or program fails with EIO and goes on.
  bool block_align = false;
  int32_t pad_byte = 0xFF;
  bool mark_bad = false;

  // What stops the run: a refused or failed block does, unless skip_bad
  // (-s) lets the walk go on past it (the run still fails).
  bool skip_bad = false;

  // How much it says: with verbose every step.
  bool verbose = false;

  // Where the pre-flight takes the block headers from: a stream is read
  // forward only and cannot be walked twice; its block headers, when
  // vouched for in advance (a signed companion), or null: an unsigned
  // stream is then checked block by block as it comes.
  bool stream = false;
  const std::vector<PreflightHeader>* headers = nullptr;
};

// How the plan opens a block's partition.
MtdOpening mtd_opening_of(const InstallPlan& plan);
