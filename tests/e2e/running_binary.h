// SPDX-License-Identifier: Apache-2.0
// A program that runs while the test acts on it: its standard input and
// output are pipes of the test's (standard error goes to a file), so that
// the test can wait for a line it printed, feed its input piece by piece,
// hold its input open and signal it. Every wait has a deadline: a program
// that hangs is killed and the test fails, it never blocks the suite.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/run_binary.h"

struct RunningBinary {
  pid_t pid = -1;
  int in = -1;   // the write end of its standard input
  int out = -1;  // the read end of its standard output
  int err = -1;  // the file that receives its standard error
  std::string printed;  // its standard output read so far
  bool ended = false;   // its standard output has ended
  bool leads_group = false;  // pid leads a process group that holds the program

  ~RunningBinary() {
    if (pid > 0) {
      kill(leads_group ? -pid : pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {in, out, err}) {
      if (fd >= 0) close(fd);
    }
  }
};

inline double monotonic_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// How the program is started: as the test's own child, or the way a script
// run from a terminal starts it, as the child of a process that leads a
// process group of its own (the terminal's foreground job) and waits for it.
// The leader ignores SIGINT and SIGHUP, as a shell waiting for a command
// does, so that a signal sent to the whole group tests the program alone;
// it ends with the program's status.
enum class StartAs { kChild, kScriptChild };

// In the group leader of StartAs::kScriptChild: starts the program in a
// child and ends with its status. The signals stay blocked until the child
// has its default dispositions and the leader ignores them, so a signal
// sent to the group at any moment reaches the program and never the leader.
[[noreturn]] inline void lead_group_for(const std::string& program, const std::vector<std::string>& args) {
  setpgid(0, 0);
  sigset_t stops, none;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGHUP);
  sigemptyset(&none);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const pid_t child = fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &none, nullptr);
    exec_program(program, args);
  }
  if (child < 0) _exit(125);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// Starts program in cwd. False when the pipes or the process could not be
// had. With StartAs::kScriptChild, run->pid is the group leader's id, which
// is also the process group's.
inline bool start_binary(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         RunningBinary* run, StartAs how = StartAs::kChild) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  char err_tmpl[] = "/tmp/burnkit-err-XXXXXX";
  run->err = mkostemp(err_tmpl, O_CLOEXEC);
  unlink(err_tmpl);
  run->pid = fork();
  if (run->pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(run->err, 2);
    // Default dispositions and no signal blocked, whatever this test
    // process ignores or blocks: the test signals it.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (how == StartAs::kScriptChild) {
      // The leader runs no program of its own, so nothing closes the
      // test's ends of the pipes for it: held open here, the program would
      // never see the end of its input.
      close(in[1]);
      close(out[0]);
      lead_group_for(program, args);
    }
    exec_program(program, args);
  }
  // Also here, so that the group exists before the test can signal it.
  if (how == StartAs::kScriptChild && run->pid > 0) {
    setpgid(run->pid, run->pid);
    run->leads_group = true;
  }
  close(in[0]);
  close(out[1]);
  run->in = in[1];
  run->out = out[0];
  return run->pid > 0;
}

// Reads more of its standard output, waiting at most until the deadline (a
// monotonic_seconds value). False when nothing more can come by then.
inline bool read_more(RunningBinary* run, double deadline) {
  if (run->ended) return false;
  const double left = deadline - monotonic_seconds();
  if (left <= 0) return false;
  pollfd p{run->out, POLLIN, 0};
  if (poll(&p, 1, int(left * 1000) + 1) <= 0) return false;
  char buf[4096];
  const ssize_t n = read(run->out, buf, sizeof buf);
  if (n <= 0) {
    run->ended = true;
    return false;
  }
  run->printed.append(buf, size_t(n));
  return true;
}

// Reads its standard output until a whole line (without its line end) for
// which wanted holds has come (true), or until the output ends or
// deadline_seconds pass (false).
inline bool wait_for_line(RunningBinary* run, const std::function<bool(const std::string&)>& wanted,
                          int deadline_seconds) {
  const double deadline = monotonic_seconds() + deadline_seconds;
  size_t at = 0;  // the first line not looked at yet
  for (;;) {
    for (size_t end; (end = run->printed.find('\n', at)) != std::string::npos; at = end + 1) {
      if (wanted(run->printed.substr(at, end - at))) return true;
    }
    if (!read_more(run, deadline)) return false;
  }
}

// A wait_for_line condition: a --progress line of block 0 that counts at
// least bytes done, which tells that the installation is under way.
inline std::function<bool(const std::string&)> progress_of_block0_past(unsigned long long bytes) {
  return [bytes](const std::string& line) {
    unsigned long long done = 0;
    return std::sscanf(line.c_str(), "progress 0 %llu ", &done) == 1 && done >= bytes;
  };
}

// Reads the rest of its standard output and waits for it to end, within
// deadline_seconds in all; by then it is killed (status 128 + SIGKILL).
// Its standard input stays as the test left it.
inline RunResult finish_binary(RunningBinary* run, int deadline_seconds) {
  const double deadline = monotonic_seconds() + deadline_seconds;
  while (read_more(run, deadline)) {
  }
  int status = 0;
  while (waitpid(run->pid, &status, WNOHANG) == 0) {
    if (monotonic_seconds() >= deadline) {
      kill(run->leads_group ? -run->pid : run->pid, SIGKILL);
      waitpid(run->pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  run->pid = -1;
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = run->printed;
  lseek(run->err, 0, SEEK_SET);
  r.err = read_all_fd(run->err);
  return r;
}

// Feeds bytes into a running program's standard input from a thread of its
// own, never past the limit the test allows: what is held back is what the
// program must not need, and the input stays open until the feeder ends.
// A program that goes away ends the feed (the write fails with EPIPE; the
// thread blocks SIGPIPE, so the test process is not ended by it).
//
// With ends_input, the feeder owns the descriptor: it closes it once every
// byte went in (the program sees the end of its input) or when it ends.
class Feeder {
 public:
  Feeder(int fd, std::vector<uint8_t> bytes, bool ends_input = false)
      : fd_(fd), bytes_(std::move(bytes)), ends_input_(ends_input) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~Feeder() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (ends_input_ && fd_ >= 0) close(fd_);
  }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  void allow(size_t limit) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      limit_ = std::min(limit, bytes_.size());
    }
    changed_.notify_all();
  }

 private:
  void run() {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    size_t written = 0;
    for (;;) {
      size_t limit;
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return stopping_ || written < limit_; });
        if (stopping_) return;
        limit = limit_;
      }
      // The pipe takes what the program has room for; the wait for room
      // looks at stopping_ every 50 ms, so the feeder always ends when the
      // test does, even while the program reads nothing.
      pollfd p{fd_, POLLOUT, 0};
      if (poll(&p, 1, 50) == 0) continue;
      const size_t n = std::min<size_t>(limit - written, 4096);
      const ssize_t done = write(fd_, bytes_.data() + written, n);
      if (done < 0 && errno == EAGAIN) continue;
      if (done <= 0) return;
      written += size_t(done);
      if (ends_input_ && written == bytes_.size()) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }

  int fd_;
  std::vector<uint8_t> bytes_;
  const bool ends_input_;
  std::mutex lock_;
  std::condition_variable changed_;
  size_t limit_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};
