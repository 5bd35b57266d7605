// SPDX-License-Identifier: Apache-2.0
// What the process-control tests check of a sandbox run, shared by the
// suites of the library functions and of the binary.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/cli/process_sandbox.h"
#include "tests/support/capture.h"

// Skips visibly where the sandbox cannot be had; a kill pass never runs
// outside it.
#define SKIP_WITHOUT_SANDBOX(result)                                                            \
  if ((result).unavailable) {                                                                   \
    GTEST_SKIP() << "needs PID and mount namespaces (" << (result).message                     \
                 << "); never run outside them";                                                \
  }                                                                                             \
  ASSERT_TRUE((result).body_ran) << (result).message;                                           \
  ASSERT_FALSE((result).timed_out) << (result).timeline()

inline bool killed(int status) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
inline bool exited(int status, int code) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code; }

inline std::string read_text(const std::string& path) {
  std::vector<uint8_t> bytes = read_file_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}
