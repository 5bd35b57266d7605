// SPDX-License-Identifier: Apache-2.0
// A sandbox for the process-control tests: the code under test signals
// every process it finds in /proc and writes to fixed files under
// /proc/keypad, so it only ever runs inside a PID and mount namespace of its
// own, with a tmpfs stand-in mounted over /proc that the host never sees.
//
// Layout inside the sandbox:
//   pid 1      the harness's init: builds the stand-in, watches it, reaps
//   sleepers   processes that ignore SIGTERM and wait to be killed
//   body       the code under test (a function, or an exec of the binary)
//
// The init records a timeline: every text written to the watchdog and
// backlight files, every opening of /proc itself (a kill pass starting),
// and the exits of the body and of any process it left behind. It watches
// through fanotify permission events, which hold each opening until the
// init has answered, so texts written in quick succession are still seen
// one by one and in order.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct SandboxSetup {
  // /proc/keypad always exists; its two control files only when this is set.
  bool keypad_files = true;
  int sleepers = 0;  // at most 8
  // Names created in the /proc stand-in. "{s0}".."{s7}" stand for the
  // sleepers' ids ("{s0+2^32}" for an id plus 2^32), "{body}" for the
  // body's, "{body+1}" for the id that the body's first child gets.
  std::vector<std::string> entries;
  std::string stdout_path;  // the body's standard output; /dev/null if empty
  // End the run (killing what is left) once the watchdog received this text.
  std::string stop_after_watchdog;
  int orphans = 0;          // processes the body leaves behind whose end to await
  // Reached only when the code under test misbehaves; generous, so that a
  // loaded machine never gets there.
  int deadline_ms = 60000;
};

struct SandboxEvent {
  double t;            // seconds since the body was let go
  std::string source;  // "watchdog", "backlight", "scan", "body-exit", "orphan-exit"
  std::string text;    // the text written; for exits the pid
};

struct SandboxOrphan {
  pid_t pid;
  int status;            // wait status
  bool killed_at_stop;   // still running when the harness ended the run
};

struct SandboxResult {
  bool unavailable = false;  // no namespaces or fanotify here: skip, never run outside
  std::string message;       // why unavailable, or what went wrong in the harness
  bool body_ran = false;
  pid_t body_pid = 0;
  int body_status = -1;      // wait status of the body
  bool body_stopped = false;  // still running when the harness ended the run
  int body_result = 0;       // what a function body returned
  // -1 for a sleeper that was alive at the end, else its wait status. Once
  // the body is done, every sleeper that is still there is sent SIGSTOP and
  // awaited: one that stops was spared, one with a SIGKILL pending can no
  // longer stop and dies. So a late kill is never taken for a spared
  // process, however slow the machine.
  std::vector<int> sleeper_status;
  std::vector<SandboxOrphan> orphans;
  bool init_signalled = false;  // pid 1 received SIGTERM
  bool timed_out = false;  // the body, or a sleeper after its SIGSTOP, outlasted the deadline
  std::vector<std::string> keypad_listing;  // names in /proc/keypad at the end
  std::vector<SandboxEvent> events;

  // The texts written to one control file, in order.
  std::vector<std::string> texts(const std::string& source) const;
  // A compact "source:text" line per event, for readable failure output.
  std::string timeline() const;
  // Time of the first event matching source (and text, when given); -1 if none.
  double first(const std::string& source, const std::string& text = {}) const;
};

// Runs body as a process inside a fresh sandbox and reports what happened.
// A function body's return value lands in body_result; it then exits
// without flushing stdio, so a test of output flushes where the code does.
SandboxResult run_in_sandbox(const SandboxSetup& setup, const std::function<int()>& body);

// A body that runs the program with the given arguments.
std::function<int()> sandbox_exec(const std::string& program, const std::vector<std::string>& args);

// Runs body in a process whose next fork fails (its children's PID namespace
// has lost its init). body's standard output goes to stdout_path. Returns
// the wait status, or -1 with *why set when namespaces are unavailable.
int run_with_failing_fork(const std::function<void()>& body, const std::string& stdout_path,
                          std::string* why);
