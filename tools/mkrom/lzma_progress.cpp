// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/lzma_progress.h"

#include <cstdio>

namespace {

constexpr double kQuietSeconds = 0.5;   // an encoding shorter than this shows nothing
constexpr double kRedrawSeconds = 0.2;  // at most five redraws a second
constexpr double kMiB = 1024.0 * 1024.0;

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

void mkrom_lzma_progress_start(MkromLzmaProgress* p, const std::string& path, uint64_t size) {
  p->what.clear();
  // A file name may hold anything; the terminal gets printable ASCII only.
  for (const char c : path) p->what += (c >= 0x20 && c < 0x7f) ? c : '?';
  p->size = size;
  p->shown_at = -1;
  clock_gettime(CLOCK_MONOTONIC, &p->started);
}

std::string mkrom_lzma_progress_text(const MkromLzmaProgress& p, uint64_t taken, uint64_t written, double seconds) {
  char text[160];
  std::string line = "mkrom: LZMA " + p.what + ": ";
  if (p.size > 0) {
    std::snprintf(text, sizeof text, "%.1f of %.1f MiB (%d%%)", double(taken) / kMiB, double(p.size) / kMiB,
                  static_cast<int>(taken * 100 / p.size));
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", double(taken) / kMiB);
  }
  line += text;
  std::snprintf(text, sizeof text, " -> %.1f MiB", double(written) / kMiB);
  line += text;
  if (seconds > 0) {
    std::snprintf(text, sizeof text, ", %.1f MiB/s", double(taken) / kMiB / seconds);
    line += text;
  }
  if (p.size > 0 && taken > 0 && taken < p.size) {
    const long left = static_cast<long>(seconds * double(p.size - taken) / double(taken) + 0.5);
    std::snprintf(text, sizeof text, ", %ld:%02ld left", left / 60, left % 60);
    line += text;
  }
  return line;
}

void mkrom_lzma_progress(void* context, uint64_t taken, uint64_t written) {
  auto* p = static_cast<MkromLzmaProgress*>(context);
  p->taken = taken;
  p->written = written;
  const double seconds = seconds_since(p->started);
  if (seconds < kQuietSeconds) return;
  if (p->shown_at >= 0 && seconds - p->shown_at < kRedrawSeconds) return;
  p->shown_at = seconds;
  std::fprintf(stderr, "\r%s\033[K", mkrom_lzma_progress_text(*p, taken, written, seconds).c_str());
  std::fflush(stderr);
}

void mkrom_lzma_progress_end(MkromLzmaProgress* p, bool complete, uint64_t written) {
  if (p->shown_at < 0) return;
  if (complete) {
    const uint64_t taken = p->size > 0 ? p->size : p->taken;
    std::fprintf(stderr, "\r%s\033[K", mkrom_lzma_progress_text(*p, taken, written, seconds_since(p->started)).c_str());
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
  p->shown_at = -1;
}
