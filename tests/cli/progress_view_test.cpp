// SPDX-License-Identifier: Apache-2.0
// The two views of an installation's progress: the --progress lines (no
// percent twice, 100 only for a written block) and the terminal line
// (redrawn in place, a reported line on a row of its own, nothing of a
// hostile name reaching the terminal raw).
#include <gtest/gtest.h>

#include <cstdio>

#include "cli/progress_view.h"
#include "common/report.h"
#include "tests/support/capture.h"

namespace {

ProgressEvent event(ProgressPhase phase, uint64_t done, uint64_t total, int percent, double seconds,
                    uint64_t written = 0, const char* name = "kernel") {
  return ProgressEvent{phase, 2, 1, name, "/dev/mtd1", done, total, written ? written : done, percent, seconds};
}

TEST(ProgressLines, EachPercentOnceAndAHundredOnlyAtTheEnd) {
  const std::string out = capture_stdout([] {
    for (int block = 0; block < 2; ++block) {
      const ProgressEvent events[] = {
          event(PROGRESS_START, 0, 1000, 0, 0), event(PROGRESS_STEP, 1, 1000, 0, 0),
          event(PROGRESS_STEP, 50, 1000, 5, 0), event(PROGRESS_STEP, 55, 1000, 5, 0),
          event(PROGRESS_STEP, 1000, 1000, 99, 0), event(PROGRESS_END, 1000, 1000, 100, 0),
      };
      for (ProgressEvent e : events) {
        e.index = block;
        cli_progress_lines(nullptr, e);
      }
    }
    // A failed block ends without its 100 line.
    cli_progress_lines(nullptr, event(PROGRESS_START, 0, 10, 0, 0));
    cli_progress_lines(nullptr, event(PROGRESS_ABORT, 5, 10, 50, 0));
  });
  EXPECT_EQ(out,
            "progress 0 0 1000 0\nprogress 0 50 1000 5\nprogress 0 1000 1000 99\nprogress 0 1000 1000 100\n"
            "progress 1 0 1000 0\nprogress 1 50 1000 5\nprogress 1 1000 1000 99\nprogress 1 1000 1000 100\n"
            "progress 2 0 10 0\n");
}

TEST(TerminalProgress, TheLineTellsBytesPercentRateAndTimeLeft) {
  struct Case {
    ProgressEvent event;
    const char* text;
  };
  const Case cases[] = {
      {event(PROGRESS_START, 0, 4 << 20, 0, 0), "block 2 kernel > /dev/mtd1: 0 B   0%"},
      // A quarter in 2 s: 6 s to go at that pace.
      {event(PROGRESS_STEP, 1 << 20, 4 << 20, 25, 2.0), "block 2 kernel > /dev/mtd1: 1.0 MiB  25%  512.0 KiB/s  0:06 left"},
      // Too early to guess the time left.
      {event(PROGRESS_STEP, 1024, 4 << 20, 0, 0.25), "block 2 kernel > /dev/mtd1: 1.0 KiB   0%  4.0 KiB/s"},
      {event(PROGRESS_END, 4 << 20, 4 << 20, 100, 8.0), "block 2 kernel > /dev/mtd1: 4.0 MiB 100%  512.0 KiB/s  done in 8.0 s"},
      {event(PROGRESS_ABORT, 1 << 20, 4 << 20, 25, 2.0), "block 2 kernel > /dev/mtd1: 1.0 MiB  25%  512.0 KiB/s  failed"},
      // An image's name cannot send control sequences to the terminal.
      {event(PROGRESS_START, 0, 10, 0, 0, 0, "\x1b]0;x\x07\x9b"), "block 2 ?]0;x?? > /dev/mtd1: 0 B   0%"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli_progress_terminal_text(c.event), c.text);
}

TEST(TerminalProgress, RedrawsInPlaceAndAReportedLineStartsOnARowOfItsOwn) {
  char path[] = "/tmp/burnkit-progress-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  FILE* out = fdopen(fd, "w+");
  ASSERT_NE(out, nullptr);
  TerminalProgress view{out};
  std::string reported = capture_stdout([&] {
    cli_progress_terminal(&view, event(PROGRESS_START, 0, 100, 0, 0));
    cli_progress_terminal(&view, event(PROGRESS_STEP, 10, 100, 10, 0.01));
    // Same percent within a tenth of a second: not redrawn.
    cli_progress_terminal(&view, event(PROGRESS_STEP, 11, 100, 10, 0.02));
    bk_report("failed to mtd write,%s\n", "Input/output error");
    cli_progress_terminal(&view, event(PROGRESS_ABORT, 11, 100, 10, 0.03));
    // After the block, a report has no open line to end.
    bk_report("next\n");
  });
  EXPECT_EQ(reported, "failed to mtd write,Input/output error\nnext\n");
  std::rewind(out);
  std::string shown;
  for (int c; (c = std::fgetc(out)) != EOF;) shown += static_cast<char>(c);
  EXPECT_EQ(shown,
            "\rblock 2 kernel > /dev/mtd1: 0 B   0%\033[K"
            "\rblock 2 kernel > /dev/mtd1: 10 B  10%  1000 B/s\033[K"
            "\n"  // ended before the report
            "\rblock 2 kernel > /dev/mtd1: 11 B  10%  367 B/s  failed\033[K\n");
  std::fclose(out);
}

}  // namespace
