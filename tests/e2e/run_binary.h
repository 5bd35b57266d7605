// SPDX-License-Identifier: Apache-2.0
// Runs a program with arguments in a directory and collects its exit status
// and standard output (standard error is kept apart).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline std::string read_all_fd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// How the program is started, for the tests of a hostile environment.
struct RunOptions {
  std::vector<int> closed;  // of 0, 1, 2: started with these closed (cmd >&-)
  int umask = -1;           // the file-creation mask it inherits; -1 keeps ours
  // Standard output is a pipe read to its end, so that the result waits
  // for a background copy too (which keeps printing where its parent did).
  bool wait_for_output = false;
  int deadline_seconds = 60;  // then it is killed: a hang fails, never blocks the suite
  // Standard output is a pipe whose reader is already gone (cmd | head
  // after head ended): every write to it fails with EPIPE, and raises
  // SIGPIPE at its default action.
  bool reader_gone = false;
  const char* stdin_path = nullptr;  // standard input comes from this file; /dev/null when null
  // The largest file it may write (ulimit -f), SIGXFSZ at its default
  // action; 0: no limit of ours.
  off_t file_size_limit = 0;
};

inline RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const RunOptions& options);

// In a child: replaces it with program and its arguments, or ends it with
// status 127.
[[noreturn]] inline void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
#ifdef BURNKIT_TARGET_EMULATOR
  // In a cross build the binaries are the device's: they run through the
  // same emulator that runs this test.
  std::string word;
  for (const char* c = BURNKIT_TARGET_EMULATOR;; ++c) {
    if (*c != ' ' && *c != '\0') {
      word += *c;
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
    if (*c == '\0') break;
  }
#endif
  words.push_back(program);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

inline RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd = ".") {
  return run_binary(program, args, cwd, RunOptions{});
}

inline RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const RunOptions& options) {
  char out_tmpl[] = "/tmp/burnkit-out-XXXXXX";
  char err_tmpl[] = "/tmp/burnkit-err-XXXXXX";
  int out = mkstemp(out_tmpl);
  int err = mkstemp(err_tmpl);
  unlink(out_tmpl);
  unlink(err_tmpl);
  int pipe_fds[2] = {-1, -1};
  if ((options.wait_for_output || options.reader_gone) && pipe(pipe_fds) != 0) return RunResult{126, "", "pipe failed"};
  if (options.reader_gone) close(pipe_fds[0]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(options.wait_for_output || options.reader_gone ? pipe_fds[1] : out, 1);
    signal(SIGPIPE, SIG_DFL);
    dup2(err, 2);
    int null = open(options.stdin_path == nullptr ? "/dev/null" : options.stdin_path, O_RDONLY);
    dup2(null, 0);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
    if (options.file_size_limit > 0) {
      signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{rlim_t(options.file_size_limit), rlim_t(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    for (int fd : options.closed) close(fd);
    exec_program(program, args);
  }
  std::string piped;
  if (options.reader_gone) close(pipe_fds[1]);
  if (options.wait_for_output) {
    close(pipe_fds[1]);
    piped = read_all_fd(pipe_fds[0]);
    close(pipe_fds[0]);
  }
  int status = 0;
  for (int waited_ms = 0; waitpid(pid, &status, WNOHANG) == 0; waited_ms += 10) {
    if (waited_ms >= options.deadline_seconds * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  RunResult r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  r.out = options.wait_for_output ? piped : read_all_fd(out);
  r.err = read_all_fd(err);
  close(out);
  close(err);
  return r;
}
