// SPDX-License-Identifier: Apache-2.0
#include "cli/progress_view.h"

#include <cinttypes>
#include <cstring>

#include "common/report.h"
#include "format/format.h"

namespace {

// The last percent printed per block; each line that --progress adds is a
// new percent, so a daemon that forwards them never sees repeats.
int g_machine_percent = -1;

TerminalProgress* g_open_line = nullptr;

// A reported line ends the open progress row first.
void end_open_line() {
  if (g_open_line == nullptr || !g_open_line->open) return;
  std::fputc('\n', g_open_line->out);
  std::fflush(g_open_line->out);
  g_open_line->open = false;
}

std::string bytes_text(double bytes) {
  char text[32];
  if (bytes >= 1024.0 * 1024.0) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  } else if (bytes >= 1024.0) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

std::string duration_text(double seconds) {
  char text[32];
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

}  // namespace

std::string cli_printable(const char* text, size_t width) {
  std::string shown;
  for (size_t i = 0; i < width && text[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    shown += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  return shown;
}

void cli_progress_lines(void*, const ProgressEvent& e) {
  if (e.phase == PROGRESS_START) g_machine_percent = -1;
  if (e.phase == PROGRESS_ABORT || e.percent <= g_machine_percent) return;
  g_machine_percent = e.percent;
  std::printf("progress %d %" PRIu64 " %" PRIu64 " %d\n", e.index, e.done, e.total, e.percent);
  std::fflush(stdout);
}

std::string cli_progress_terminal_text(const ProgressEvent& e) {
  std::string text = "block " + std::to_string(e.index) + " " + cli_printable(e.name, ROM_BLK_NAME_SIZE) + " > " +
                     cli_printable(e.partition, 64) + ": " + bytes_text(double(e.written));
  char part[96];
  std::snprintf(part, sizeof part, " %3d%%", e.percent);
  text += part;
  if (e.seconds > 0 && e.written > 0) text += "  " + bytes_text(double(e.written) / e.seconds) + "/s";
  if (e.phase == PROGRESS_END) {
    std::snprintf(part, sizeof part, "  done in %.1f s", e.seconds);
    text += part;
  } else if (e.phase == PROGRESS_ABORT) {
    text += "  failed";
  } else if (e.done > 0 && e.seconds >= 0.5) {
    // The payload taken so far against the time it took: the rest at the
    // same pace.
    const double left = e.seconds * double(e.total - e.done) / double(e.done);
    text += "  " + duration_text(left) + " left";
  }
  return text;
}

void cli_progress_terminal(void* context, const ProgressEvent& e) {
  auto* view = static_cast<TerminalProgress*>(context);
  const bool last = e.phase == PROGRESS_END || e.phase == PROGRESS_ABORT;
  if (e.phase == PROGRESS_START) {
    view->shown_at = -1;
    view->shown_percent = -1;
    g_open_line = view;
    bk_set_before_report(end_open_line);
  }
  // Redrawn when the percent moves or a tenth of a second has passed, so
  // that a slow device still shows its rate and a fast one does not spend
  // its time on the terminal.
  if (!last && e.percent == view->shown_percent && e.seconds - view->shown_at < 0.1) return;
  view->shown_at = e.seconds;
  view->shown_percent = e.percent;
  const std::string text = cli_progress_terminal_text(e);
  std::fprintf(view->out, "\r%s\033[K", text.c_str());
  view->open = true;
  if (last) {
    std::fputc('\n', view->out);
    view->open = false;
    bk_set_before_report(nullptr);
    g_open_line = nullptr;
  }
  std::fflush(view->out);
}
