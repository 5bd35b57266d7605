// SPDX-License-Identifier: Apache-2.0
// A long LZMA encoding on a terminal: one line on standard error that
// updates itself, so that minutes of compression do not pass in silence.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct MkromLzmaProgress {
  std::string what;      // the input, as it may be shown on a terminal
  uint64_t size = 0;     // the input's size, 0 when not known
  timespec started{};
  double shown_at = -1;  // seconds of the last redraw; -1: nothing shown yet
  uint64_t taken = 0;    // the figures of the last call, shown or not
  uint64_t written = 0;
};

// Sets the line up for the input at path. It stays silent for the first
// half second, so that a small input shows nothing.
void mkrom_lzma_progress_start(MkromLzmaProgress* p, const std::string& path, uint64_t size);
// The encoder's callback: context is a MkromLzmaProgress.
void mkrom_lzma_progress(void* context, uint64_t taken, uint64_t written);
// Ends the line, when one was shown. After a complete encoding it is drawn
// a last time with the whole input taken (100 %) and the bytes written
// (the redraws skipped to keep within five a second may have skipped the
// last one); after a failed one it stays where it was.
void mkrom_lzma_progress_end(MkromLzmaProgress* p, bool complete, uint64_t written);

// The line's text for these figures; exposed for tests.
std::string mkrom_lzma_progress_text(const MkromLzmaProgress& p, uint64_t taken, uint64_t written, double seconds);
