// SPDX-License-Identifier: Apache-2.0
// Process control: the kill pass, the watchdog and backlight commands with
// their order and waits, the background copy, the repair of closed
// standard descriptors. Everything that could signal a process or touch
// /proc/keypad runs inside the sandbox of process_sandbox.h; where
// namespaces are unavailable it is skipped.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/process.h"
#include "tests/cli/process_sandbox.h"
#include "tests/cli/process_test_helpers.h"
#include "tests/support/image_builder.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The events of the given sources as "source:text", in the order they came.
std::vector<std::string> sequence(const SandboxResult& r, const std::vector<std::string>& sources) {
  std::vector<std::string> out;
  for (const SandboxEvent& e : r.events) {
    for (const std::string& s : sources) {
      if (e.source == s) out.push_back(e.source + ":" + e.text);
    }
  }
  return out;
}

TEST(KillPass, SignalsExactlyTheProcessesNamedByLeadingDigits) {
  SandboxSetup setup;
  setup.sleepers = 5;
  setup.entries = {
      "{s0}",                     // a process
      "{s1}abc",                  // its leading digits name a process
      "x{s2}",                    // does not begin with a digit
                                  // s3 is not listed at all
      "{s4+2^32}",                // would wrap to s4 if cut down to a pid_t
      "99999999999999999999999",  // would saturate to -1: everyone
      "0",                        // kill(0) would hit our own process group
      "1", "{body}", "self", "thread-self", "sys",
  };
  SandboxResult r = run_in_sandbox(setup, [] { return kill_other_processes(); });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_TRUE(exited(r.body_status, 0)) << "the pass must spare its own process";
  EXPECT_EQ(r.body_result, 0);
  EXPECT_FALSE(r.init_signalled) << "process 1 must be spared";
  ASSERT_EQ(r.sleeper_status.size(), 5u);
  EXPECT_TRUE(killed(r.sleeper_status[0]));
  EXPECT_TRUE(killed(r.sleeper_status[1]));
  EXPECT_EQ(r.sleeper_status[2], -1);
  EXPECT_EQ(r.sleeper_status[3], -1);
  EXPECT_EQ(r.sleeper_status[4], -1);
  EXPECT_EQ(sequence(r, {"scan", "watchdog", "backlight"}), std::vector<std::string>{"scan:"});
}

TEST(KillPass, FailsWithoutSignallingWhenProcCannotBeOpened) {
  SandboxSetup setup;
  setup.sleepers = 1;
  setup.entries = {"{s0}"};
  SandboxResult r = run_in_sandbox(setup, [] {
    // A root without a /proc directory.
    if (chroot("/proc/keypad") != 0) return 99;
    return kill_other_processes();
  });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_EQ(r.body_result, -14);
  ASSERT_EQ(r.sleeper_status.size(), 1u);
  EXPECT_EQ(r.sleeper_status[0], -1);
}

TEST(StopOtherProcesses, FeedsTheWatchdogAroundTwoPasses) {
  SandboxSetup setup;
  setup.sleepers = 2;
  setup.entries = {"{s0}", "{s1}", "{body}"};
  SandboxResult r = run_in_sandbox(setup, [] { return stop_other_processes(); });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_EQ(r.body_result, 0);
  EXPECT_TRUE(exited(r.body_status, 0));
  EXPECT_TRUE(killed(r.sleeper_status[0]));
  EXPECT_TRUE(killed(r.sleeper_status[1]));
  const std::vector<std::string> expected = {"watchdog:0", "scan:",      "watchdog:0", "scan:",
                                             "watchdog:0", "body-exit:" + std::to_string(r.body_pid)};
  EXPECT_EQ(sequence(r, {"watchdog", "backlight", "scan", "body-exit"}), expected) << r.timeline();
  // A second of settling before the first command and after the last one.
  EXPECT_GE(r.first("watchdog"), 1.0) << r.timeline();
  EXPECT_GE(r.first("body-exit"), 2.0) << r.timeline();
}

TEST(FinishAndReboot, FlushesThenSwitchesOffAndArmsTheWatchdog) {
  TempDir dir;
  SandboxSetup setup;
  setup.stdout_path = dir.file("stdout");
  setup.stop_after_watchdog = "1";
  SandboxResult r = run_in_sandbox(setup, []() -> int {
    std::printf("install done\n");  // still buffered: stdout is a file
    finish_and_reboot();
  });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_TRUE(r.body_stopped) << "it must keep waiting for the restart";
  const std::vector<std::string> expected = {"backlight:0", "watchdog:201", "watchdog:1"};
  EXPECT_EQ(sequence(r, {"watchdog", "backlight", "scan", "body-exit"}), expected) << r.timeline();
  // 1 s after sync, then half a second between the commands; the times are
  // taken as the watcher sees them, so only their lower bounds are certain.
  EXPECT_GE(r.first("backlight", "0"), 1.0) << r.timeline();
  EXPECT_GE(r.first("watchdog", "201"), 1.5) << r.timeline();
  EXPECT_GE(r.first("watchdog", "1"), 2.0) << r.timeline();
  EXPECT_EQ(read_text(setup.stdout_path), "install done\n");
}

TEST(ControlFiles, MissingFilesAreLeftMissing) {
  SandboxSetup setup;
  setup.keypad_files = false;
  SandboxResult r = run_in_sandbox(setup, [] {
    if (watchdog_write("0") != 0 || backlight_write("0") != 0) return 1;
    return proc_write_text(PROC_WATCHDOG_PATH, "201");
  });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_EQ(r.body_result, -5);
  EXPECT_TRUE(r.keypad_listing.empty());
}

// proc_write_text on ordinary files needs no sandbox: it signals nothing.
TEST(ProcWriteText, WritesTheBareTextIntoAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("watchdog");
  ASSERT_TRUE(rom_write_file(path, {}));
  EXPECT_EQ(proc_write_text(path.c_str(), "201"), 0);
  EXPECT_EQ(read_text(path), "201");
}

// The control file is opened close-on-exec, like every descriptor of the
// run. To see the descriptor while it is open, the "control file" is a FIFO
// whose pipe is full: the write blocks, and /proc shows the writer's flags.
TEST(ProcWriteText, OpensTheControlFileCloseOnExec) {
  TempDir dir;
  const std::string path = dir.file("watchdog");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int pipe_fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe_fd, 0);
  const std::vector<char> fill(4096, 'x');
  while (write(pipe_fd, fill.data(), fill.size()) > 0) {
  }
  while (write(pipe_fd, fill.data(), 1) > 0) {
  }
  const pid_t child = fork();
  if (child == 0) _exit(proc_write_text(path.c_str(), "0") == 0 ? 0 : 1);
  // The descriptor of proc_write_text: the child's one on the FIFO that is
  // not the copy of ours.
  // Until the child's descriptor shows up; only a child that never opens
  // the file lets the wait run out.
  std::string flags;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (flags.empty() && std::chrono::steady_clock::now() < give_up) {
    usleep(10000);
    for (int fd = 0; fd < 64 && flags.empty(); ++fd) {
      if (fd == pipe_fd) continue;
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/%d/fd/%d", child, fd);
      const ssize_t n = readlink(link, target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<size_t>(n)) != path) continue;
      std::snprintf(link, sizeof link, "/proc/%d/fdinfo/%d", child, fd);
      const std::string info = read_text(link);
      const size_t at = info.find("flags:");
      if (at != std::string::npos) flags = info.substr(at + 6, info.find('\n', at) - at - 6);
    }
  }
  std::vector<char> drain(65536 + 4096);
  while (read(pipe_fd, drain.data(), drain.size()) > 0) {
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_fd);
  ASSERT_FALSE(flags.empty()) << "the control file was never seen open";
  EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << flags;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcWriteText, RefusesAMissingFileWithoutCreatingIt) {
  TempDir dir;
  const std::string path = dir.file("lcd_bklight");
  EXPECT_EQ(proc_write_text(path.c_str(), "0"), -5);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// What descriptors 0, 1 and 2 are after keep_standard_descriptors in a
// child started with `closed` closed and the others on a file of the
// test's: one line each ("null rw" for /dev/null open for reading and
// writing, "kept" for the test's file, or what else it is), the result, and
// any other descriptor the repair left open.
std::string standard_descriptors_after_repair(const std::vector<int>& closed, const std::string& kept) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    // The report goes out on a descriptor far above the ones looked at.
    const int out = fcntl(report[1], F_DUPFD, 100);
    close(report[0]);
    close(report[1]);
    const int file = open(kept.c_str(), O_RDONLY);
    for (int fd = 0; fd <= 2; ++fd) dup2(file, fd);
    close(file);
    for (int fd : closed) close(fd);
    // Counted without opening anything (a listing of /proc/self/fd would).
    std::vector<bool> before(100);
    for (int fd = 0; fd < 100; ++fd) before[fd] = fcntl(fd, F_GETFD) != -1;
    const int result = keep_standard_descriptors();
    struct stat kept_file {}, null_device {};
    stat(kept.c_str(), &kept_file);
    stat("/dev/null", &null_device);
    const auto same = [](const struct stat& a, const struct stat& b) {
      return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    std::string text;
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st {};
      const int flags = fcntl(fd, F_GETFL);
      text += std::to_string(fd);
      if (flags == -1 || fstat(fd, &st) != 0) {
        text += " closed\n";
      } else if (same(st, kept_file)) {
        text += " kept\n";
      } else {
        const int mode = flags & O_ACCMODE;
        text += std::string(same(st, null_device) ? " null" : " another file") +
                (mode == O_RDWR ? " rw" : mode == O_RDONLY ? " r" : " w") + "\n";
      }
    }
    text += "result " + std::to_string(result) + "\nleft open:";
    for (int fd = 3; fd < 100; ++fd) {
      if (fd != out && !before[fd] && fcntl(fd, F_GETFD) != -1) text += " " + std::to_string(fd);
    }
    text += "\n";
    (void)!write(out, text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(report[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// Started with some of the standard descriptors closed, each closed one
// (and only those) becomes /dev/null, readable and writable, with nothing
// else opened on the way: a second /dev/null would sit on the number the
// image takes next, and a read-only one would swallow every line.
TEST(KeepStandardDescriptors, EachClosedOneAndOnlyThatBecomesDevNull) {
  TempDir dir;
  const std::string kept = dir.file("kept");
  ASSERT_TRUE(rom_write_file(kept, {}));
  const struct {
    std::vector<int> closed;
    const char* after;
  } cases[] = {
      {{}, "0 kept\n1 kept\n2 kept\n"},
      {{0}, "0 null rw\n1 kept\n2 kept\n"},
      {{1}, "0 kept\n1 null rw\n2 kept\n"},
      {{2}, "0 kept\n1 kept\n2 null rw\n"},
      {{0, 1}, "0 null rw\n1 null rw\n2 kept\n"},
      {{0, 2}, "0 null rw\n1 kept\n2 null rw\n"},
      {{1, 2}, "0 kept\n1 null rw\n2 null rw\n"},
      {{0, 1, 2}, "0 null rw\n1 null rw\n2 null rw\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.closed));
    EXPECT_EQ(standard_descriptors_after_repair(c.closed, kept), std::string(c.after) + "result 0\nleft open:\n");
  }
}

TEST(Daemonize, ParentLeavesAtOnceAndTheCopyCarriesOnInANewSession) {
  TempDir dir;
  SandboxSetup setup;
  setup.stdout_path = dir.file("stdout");
  setup.orphans = 1;
  SandboxResult r = run_in_sandbox(setup, [] {
    std::printf("before\n");  // buffered across the fork: must appear once
    umask(077);                // the copy keeps the mask it was started with
    daemonize();
    const mode_t mask = umask(0);
    std::printf("after pid=%d sid=%d umask=%03o\n", getpid(), getsid(0), mask);
    std::fflush(stdout);
    return 0;
  });
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_TRUE(exited(r.body_status, 0));
  ASSERT_EQ(r.orphans.size(), 1u);
  const pid_t copy = r.orphans[0].pid;
  EXPECT_NE(copy, r.body_pid);
  EXPECT_TRUE(exited(r.orphans[0].status, 0));
  EXPECT_FALSE(r.orphans[0].killed_at_stop);
  char expected[128];
  std::snprintf(expected, sizeof expected, "before\nafter pid=%d sid=%d umask=077\n", copy, copy);
  EXPECT_EQ(read_text(setup.stdout_path), expected);
}

TEST(Daemonize, FailedForkIsReportedAndEndsWithStatusOne) {
  TempDir dir;
  const std::string out = dir.file("stdout");
  std::string why;
  const int status = run_with_failing_fork(
      [] {
        daemonize();
        std::printf("the mode ran\n");
      },
      out, &why);
  if (status == -1) GTEST_SKIP() << "needs a PID namespace (" << why << ")";

  EXPECT_TRUE(exited(status, 1)) << status;
  EXPECT_EQ(read_text(out), "failed to fork,Cannot allocate memory\n");
}

}  // namespace
