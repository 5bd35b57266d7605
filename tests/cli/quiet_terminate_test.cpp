// SPDX-License-Identifier: Apache-2.0
// The device builds replace the C++ runtime's terminate handler with one
// that needs no demangler. If the runtime ever stopped reading the variable
// we define, its own handler would come back silently (and the binary would
// grow); if ours were linked wrong, a failed allocation would not abort.
// Both show here: what std::terminate prints, whole, and how it ends.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

namespace {

TEST(QuietTerminate, TerminatePrintsOneLineAndAborts) {
  // Under qemu-user the emulator adds its own line about the signal.
  EXPECT_EXIT(std::terminate(), testing::KilledBySignal(SIGABRT),
              "^terminate called: out of memory or an internal error\n"
              "(qemu: uncaught target signal 6 \\(Aborted\\) - core dumped\n)?$");
}

// What the runtime would throw from a container or a string ends in the
// same handler: a length past max_size, a position out of range (the
// formatting helper).
TEST(QuietTerminate, RuntimeThrowsEndInTheHandler) {
  const char* const line =
      "^terminate called: out of memory or an internal error\n"
      "(qemu: uncaught target signal 6 \\(Aborted\\) - core dumped\n)?$";
  std::vector<int> numbers;
  const std::string text = "abc";
  EXPECT_EXIT(numbers.reserve(numbers.max_size() + 1), testing::KilledBySignal(SIGABRT), line);
  EXPECT_EXIT((void)text.at(text.size() + 1), testing::KilledBySignal(SIGABRT), line);
}

} // namespace
