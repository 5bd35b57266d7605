// SPDX-License-Identifier: Apache-2.0
// One installer at a time. Two runs writing the same partition interleave
// their erase blocks, and two runs over the same folder of simulation files
// leave one image's kernel beside the other's root file system, each
// reporting success. So a run that will write takes a lock first and a
// second run is refused at once, before it writes anything:
// - a real run: an exclusive flock on the device of every partition it will
//   erase or write (discard runs erase too), taken in the order of the
//   partition numbers, so that of two runs over the same partitions one
//   always gets all of them;
// - a simulation run: an exclusive flock on the working directory itself,
//   where its simulation files go (no lock file is created there).
// The locks last as long as the holder, through a background copy too
// (a forked copy shares them), and the kernel drops them when the process
// ends, however it ends. Show info and extraction take none.
#pragma once

#include <cstdint>
#include <vector>

#include "flash/install_plan.h"
#include "flash/preflight.h"

class InstallLock {
 public:
  InstallLock() = default;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock() { release(); }

  // Takes the locks for the blocks whose verdict is PREFLIGHT_INSTALL.
  // BK_OK, or BK_FAILED after one line naming what another run holds (or
  // what could not be locked); nothing is then held.
  int take(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan);
  // For a stream checked block by block: the folder of a simulation run at
  // once, and each block's partition as it comes (a partition already held
  // stays held). BK_OK or BK_FAILED after its line, as take.
  int take_folder(const InstallPlan& plan);
  int add(const PreflightBlock& block, const InstallPlan& plan);
  void release();

 private:
  int lock_device(const char* path);
  std::vector<int> devices_;  // platform descriptors, each holding its lock
  std::vector<int32_t> ids_;  // the partitions they are
  int folder_ = -1;
};
