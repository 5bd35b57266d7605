// SPDX-License-Identifier: Apache-2.0
// The burnkit binary around its modes: watchdog commands of a failed run,
// the background copy, the kill passes and the closing sequence as the
// device sees them. Every run happens inside the sandbox of
// process_sandbox.h, with the /proc stand-in in place of the real one.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/image_builder.h"
#include "tests/cli/process_sandbox.h"
#include "tests/cli/process_test_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> sequence(const SandboxResult& r) {
  std::vector<std::string> out;
  for (const SandboxEvent& e : r.events) {
    if (e.source == "watchdog" || e.source == "backlight" || e.source == "scan") {
      out.push_back(e.source + ":" + e.text);
    }
  }
  return out;
}

class BurnkitProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_.file("image.rom");
    ImageBlock block;
    block.id = 3;
    block.name = "kernel";
    block.payload = pattern_bytes(3000);
    ASSERT_TRUE(rom_write_file(image_, rom_build_image(ImageRom{}, {block})));
  }

  // Runs burnkit with args ("{image}" and "{missing}" replaced) in a sandbox.
  SandboxResult run(SandboxSetup setup, std::vector<std::string> args) {
    for (std::string& a : args) {
      if (a == "{image}") a = image_;
      if (a == "{missing}") a = dir_.file("missing.rom");
    }
    setup.stdout_path = dir_.file("stdout");
    return run_in_sandbox(setup, sandbox_exec(BURNKIT_BIN, args));
  }
  std::string output() const { return read_text(dir_.file("stdout")); }

  // What the show-info run prints in the foreground, to compare the
  // background copy's output with.
  std::string foreground_listing() {
    SandboxResult r = run(SandboxSetup{}, {"-i", "{image}"});
    EXPECT_TRUE(exited(r.body_status, 0)) << r.message;
    std::string text = output();
    EXPECT_FALSE(text.empty());
    return text;
  }

  TempDir dir_;
  std::string image_;
};

struct EntryCase {
  const char* what;
  std::vector<std::string> args;
  bool keypad_files;
  int sleepers;       // all listed in /proc; expected dead when kill is asked for
  int orphans;        // background copies to wait for
  int exit_status;    // of the process started
  std::vector<std::string> device_sees;  // watchdog, backlight and kill-pass events
  bool prints_listing;                   // output equals the foreground -i listing
};

const EntryCase kEntryCases[] = {
    // The pre-flight refuses the image before anything acts.
    {"failed install with reboot: the watchdog is not touched", {"-r", "-e", "{missing}"}, true, 0, 0, 1, {},
     false},
    {"failed show info with reboot: no command at all", {"-r", "-i", "{missing}"}, true, 0, 0, 1, {}, false},
    // The pre-flight (no /dev/mtd3 here) and the locks come before -k: an
    // image that cannot go in stops nothing, and no other installer is
    // killed in the middle of its partition.
    {"a refused installation with -q stops no process and leaves the watchdog alone", {"-q", "-e", "{image}"}, true, 2,
     0, 1, {}, false},
    {"kill without keypad driver: the run goes on", {"-k", "-i", "{image}"}, false, 2, 0, 0,
     {"scan:", "scan:"}, true},
    {"background show info: parent 0, the copy prints", {"-h", "-i", "{image}"}, true, 0, 1, 0, {}, true},
};

TEST_F(BurnkitProcess, ProcessControlAroundAMode) {
  const std::string listing = foreground_listing();
  for (const EntryCase& c : kEntryCases) {
    SCOPED_TRACE(c.what);
    SandboxSetup setup;
    setup.keypad_files = c.keypad_files;
    setup.sleepers = c.sleepers;
    for (int i = 0; i < c.sleepers; ++i) setup.entries.push_back("{s" + std::to_string(i) + "}");
    setup.entries.push_back("{body}");
    setup.orphans = c.orphans;
    SandboxResult r = run(setup, c.args);
    SKIP_WITHOUT_SANDBOX(r);

    EXPECT_TRUE(exited(r.body_status, c.exit_status)) << r.body_status;
    EXPECT_EQ(sequence(r), c.device_sees) << r.timeline();
    // Sleepers die only by a kill pass; otherwise they are still there.
    const bool kill_pass = std::find(c.device_sees.begin(), c.device_sees.end(), "scan:") != c.device_sees.end();
    for (int status : r.sleeper_status) {
      if (kill_pass) {
        EXPECT_TRUE(killed(status));
      } else {
        EXPECT_EQ(status, -1) << "a process was stopped";
      }
    }
    ASSERT_EQ(r.orphans.size(), static_cast<size_t>(c.orphans));
    for (const SandboxOrphan& o : r.orphans) EXPECT_TRUE(exited(o.status, 0)) << o.status;
    EXPECT_FALSE(r.init_signalled);
    if (c.prints_listing) {
      EXPECT_EQ(output(), listing);
    }
    if (!c.keypad_files) {
      EXPECT_TRUE(r.keypad_listing.empty());
    }
  }
}

// -h -q: what a device sees of a standalone run started in the background.
TEST_F(BurnkitProcess, BackgroundStandaloneRunStopsEverythingAndRestarts) {
  const std::string listing = foreground_listing();
  SandboxSetup setup;
  setup.sleepers = 2;
  setup.entries = {"{s0}", "{s1}", "{body}", "{body+1}"};
  setup.orphans = 1;  // the copy; it never ends by itself
  setup.stop_after_watchdog = "1";
  SandboxResult r = run(setup, {"-h", "-q", "-i", "{image}"});
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_TRUE(exited(r.body_status, 0));
  ASSERT_GE(r.first("body-exit"), 0) << r.timeline();
  EXPECT_LT(r.first("body-exit"), r.first("watchdog")) << "the parent leaves before anything happens";

  const std::vector<std::string> expected = {"watchdog:0",  "scan:",        "watchdog:0", "scan:", "watchdog:0",
                                             "backlight:0", "watchdog:201", "watchdog:1"};
  EXPECT_EQ(sequence(r), expected) << r.timeline();
  EXPECT_GE(r.first("watchdog"), 1.0) << r.timeline();
  EXPECT_GE(r.first("backlight"), 3.0) << r.timeline();
  EXPECT_GE(r.first("watchdog", "201"), 3.5) << r.timeline();
  EXPECT_GE(r.first("watchdog", "1"), 4.0) << r.timeline();

  EXPECT_TRUE(killed(r.sleeper_status[0]));
  EXPECT_TRUE(killed(r.sleeper_status[1]));
  EXPECT_FALSE(r.init_signalled);
  // The copy was listed under its own id, spared itself, and was still
  // waiting for the restart when the run was ended.
  ASSERT_EQ(r.orphans.size(), 1u);
  EXPECT_EQ(r.orphans[0].pid, r.body_pid + 1);
  EXPECT_TRUE(r.orphans[0].killed_at_stop);
  // Printed by the copy into the parent's output, and out before the end.
  EXPECT_EQ(output(), listing);
}

TEST_F(BurnkitProcess, BackgroundRunWhoseForkFailsRunsNothingAndFails) {
  const std::string out = dir_.file("stdout");
  std::string why;
  const auto exec = sandbox_exec(BURNKIT_BIN, {"-h", "-i", image_});
  const int status = run_with_failing_fork([&exec] { exec(); }, out, &why);
  if (status == -1) GTEST_SKIP() << "needs a PID namespace (" << why << ")";

  EXPECT_TRUE(exited(status, 1)) << status;
  EXPECT_EQ(read_text(out), "failed to fork,Cannot allocate memory\n");
}

// With --pubkey the signature comes first: a standalone installation
// whose image is not signed by that key stops nothing, feeds no watchdog
// and restarts nothing.
TEST_F(BurnkitProcess, StandaloneRunWithAFailedSignatureStopsNothing) {
  const std::string key = dir_.file("maker.pub");
  {
    std::ofstream(key) << "untrusted comment: a key that signed nothing here\n"
                          "RWQy/dDYB3uHv3JvgzhM2n9WemUAQFoUAkJK0qibt30EiMQzFDLtMiLz\n";
  }
  SandboxSetup setup;
  setup.keypad_files = true;
  setup.sleepers = 2;
  setup.entries = {"{s0}", "{s1}", "{body}"};
  SandboxResult r = run(setup, {"-q", "-e", "{image}", "--pubkey", key});
  SKIP_WITHOUT_SANDBOX(r);

  EXPECT_TRUE(exited(r.body_status, 1)) << r.body_status;
  EXPECT_EQ(output(), "failed to read signature,No such file or directory," + image_ + ".minisig\n");
  EXPECT_EQ(sequence(r), std::vector<std::string>{}) << r.timeline();
  for (int status : r.sleeper_status) EXPECT_FALSE(killed(status)) << status;
  EXPECT_FALSE(r.init_signalled);
}

}  // namespace
