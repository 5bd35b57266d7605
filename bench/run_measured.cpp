// SPDX-License-Identifier: Apache-2.0
// Runs a command and reports its wall time and peak RSS: "seconds KiB exit".
//
// A small launcher of its own because a child forked from a large process
// (such as the Python driver) inherits the parent's resident set until it
// execs, and the kernel counts that towards the child's peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: run_measured REPORT COMMAND [ARG]...\n");
    return 2;
  }
  timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double wall = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 2;
  std::fprintf(f, "%.6f %ld %d\n", wall, usage.ru_maxrss, code);
  std::fclose(f);
  return code;
}
