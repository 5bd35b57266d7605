// SPDX-License-Identifier: Apache-2.0
// The execute mode: a pre-flight over the whole image first (nothing is
// erased unless every block can go in), the locks that keep a second
// installer out, then the walk that lists each header (with -V) and installs
// every block with install_block.
#pragma once

#include <cstdint>
#include <vector>

#include "common/image_reader.h"
#include "common/result.h"
#include "flash/install_plan.h"
#include "flash/install_lock.h"
#include "flash/install_outcome.h"
#include "flash/preflight.h"
#include "flash/progress_meter.h"

// What the pre-flight found and the locks it took, held until the
// installation ends.
struct PreparedInstall {
  std::vector<PreflightBlock> blocks;
  InstallLock lock;
  bool ready = false;
  bool per_block = false;  // an unsigned stream: each block is checked when the walk reaches it
  // The ROM header was compared with this board; a stream's is read only
  // when the installation begins.
  bool board_checked = false;
};

// The pre-flight and the locks. BK_OK when the installation may begin;
// BK_FAILED after its lines when it must not (an image that cannot be read
// or walked to its end, a refused block without -s, an -o id that no block
// carries, a partition another run holds): nothing has been erased or
// written then. The stored data are checked by option_flags' check kind.
int install_prepare(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared);

// The outcome of a run whose pre-flight failed: nothing was installed, and
// every block the pre-flight refused is a failed one, with its reason.
void install_outcome_refused(const PreparedInstall& prepared, InstallOutcome* outcome);

// Installs the image. Without a ready preparation it first prepares one
// (install_prepare, from the same plan). Returns
// BK_OK when every block that was to be installed was; BK_FAILED otherwise:
// a failed pre-flight, a failed block without -s (the walk stops there),
// blocks left out with -s (the walk goes on, the result says so), or an
// image that changed under the walk. A block whose header checksum is bad,
// or whose data check fails, is left out unless option_flags carry
// ROM_FLAG_FORCE. image: the run's reader of the image that path names.
// outcome, when given, records every block walked and where the walk
// ended; watch, when given, follows each block's data as they go to flash.
int install_image(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared = nullptr,
                  InstallOutcome* outcome = nullptr, const ProgressWatch* watch = nullptr);
