// SPDX-License-Identifier: Apache-2.0
// An A/B update on a workstation, the whole cycle as a device goes through
// it: a dry run against described partitions (--geometry with names), the
// boot loader's redundant environment in two files, the booted slot given
// with --booted-slot. Install into b, look at the status, mark it good,
// install into a; an install into the booted slot and a downgrade are
// refused; runs that are killed or stopped leave the environment as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/running_binary.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uboot_env.h"

namespace {

// Partition numbers apart from the table's order: the names find them.
const std::vector<std::string> kGeometry = {
    "--geometry", "mtd0=nand:2048:64:128KiB:1MiB,name=u-boot",
    "--geometry", "mtd1=nand:2048:64:128KiB:1MiB,name=kernel_a",
    "--geometry", "mtd2=nand:2048:64:128KiB:2MiB,name=rootfs_a",
    "--geometry", "mtd5=nand:2048:64:128KiB:1MiB,name=kernel_b",
    "--geometry", "mtd4=nand:2048:64:128KiB:2MiB,name=rootfs_b",
};

class SlotCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
    std::ofstream(dir.file("slots.conf")) << "# board rev 2\n"
                                             "a kernel kernel_a\na rootfs rootfs_a\n"
                                             "b kernel kernel_b\nb rootfs rootfs_b\n";
    std::ofstream(dir.file("fw_env.config")) << dir.file("env") << " 0x0 0x4000\n"
                                             << dir.file("env.redund") << " 0x0 0x4000\n";
    // As the factory leaves a board: slot a runs, version 1.2.0.
    write("env", uboot_env_copy(1, {"bootcmd=run burnkit_boot", "bootlimit=3", "burnkit_slot=a",
                                    "burnkit_version_a=1.2.0"}));
    write("env.redund", std::vector<uint8_t>(UBOOT_ENV_TEST_SIZE, 0xFF));
    for (const char* version : {"1.2.0", "1.3.0", "1.4.0"}) make_image(version);
  }

  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
  }
  // fw-VERSION.rom, signed: a kernel and a root file system of their own
  // for each version, and a block for the boot loader's partition by id.
  void make_image(const std::string& version) {
    const uint32_t seed = uint32_t(std::hash<std::string>{}(version));
    write("kernel-" + version, pattern_bytes(300000, seed));
    write("rootfs-" + version, pattern_bytes(700000, seed + 1));
    const RunResult r = run_binary(MKROM_BIN,
                                   {"-o", "fw-" + version + ".rom", "--rom-version", version, "--sign", "maker.key",
                                    "--block", "file=kernel-" + version + ",type=nand-raw,id=9,name=kernel",
                                    "--block", "file=rootfs-" + version + ",type=nand-raw,id=9,name=rootfs"},
                                   dir.path(), {});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  std::vector<std::string> slot_args(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"--slots", "slots.conf", "--env-config", "fw_env.config"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<std::string> install_args(const std::string& version, const std::string& booted, const std::string& slot) {
    std::vector<std::string> args = slot_args({"-e", "fw-" + version + ".rom", "--pubkey", "maker.pub", "-m",
                                               "--booted-slot", booted, "--slot", slot});
    args.insert(args.end(), kGeometry.begin(), kGeometry.end());
    return args;
  }
  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path(), {}); }

  UbootEnvCopy env() {
    UbootEnvCopy current;
    EXPECT_TRUE(uboot_env_current(read_file_bytes(dir.file("env")), read_file_bytes(dir.file("env.redund")), &current));
    return current;
  }
  std::vector<uint8_t> env_bytes() {
    std::vector<uint8_t> both = read_file_bytes(dir.file("env"));
    const std::vector<uint8_t> second = read_file_bytes(dir.file("env.redund"));
    both.insert(both.end(), second.begin(), second.end());
    return both;
  }
  // What the simulation file of a block holds: its payload, then the pad
  // up to the page.
  bool holds(const std::string& file, const std::string& payload) {
    const std::vector<uint8_t> data = read_file_bytes(dir.file(file));
    const std::vector<uint8_t> want = read_file_bytes(dir.file(payload));
    return data.size() >= want.size() && std::equal(want.begin(), want.end(), data.begin());
  }

  TempDir dir;
};

TEST_F(SlotCycle, InstallIntoBThenMarkGoodThenInstallIntoA) {
  RunResult r = burnkit(install_args("1.3.0", "a", "inactive"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "slot b: installed, version 1.3.0; the next boot tries it (burnkit_slot=b, upgrade_available=1, "
            "bootcount=0)\n");
  // Slot b's partitions by their names: kernel_b is mtd5, rootfs_b mtd4.
  EXPECT_TRUE(holds("fake-mtd5-kernel", "kernel-1.3.0"));
  EXPECT_TRUE(holds("fake-mtd4-rootfs", "rootfs-1.3.0"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd1-kernel")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-rootfs")));
  UbootEnvCopy e = env();
  EXPECT_EQ(e.flag, 2);
  const std::map<std::string, std::string> trial = {
      {"bootcmd", "run burnkit_boot"}, {"bootlimit", "3"},         {"burnkit_slot", "b"},
      {"burnkit_version_a", "1.2.0"},  {"burnkit_version_b", "1.3.0"}, {"upgrade_available", "1"},
      {"bootcount", "0"}};
  EXPECT_EQ(e.vars, trial);

  // The board reboots into b; its system looks, then marks it good.
  std::vector<std::string> status_args = slot_args({"--slot-status", "-m", "--booted-slot", "b"});
  status_args.insert(status_args.end(), kGeometry.begin(), kGeometry.end());
  r = burnkit(status_args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "slot a: version 1.2.0\n"
            "  kernel           kernel_a (/dev/mtd1)\n"
            "  rootfs           rootfs_a (/dev/mtd2)\n"
            "slot b: version 1.3.0, booted, boots next on trial\n"
            "  kernel           kernel_b (/dev/mtd5)\n"
            "  rootfs           rootfs_b (/dev/mtd4)\n"
            "next boot: b, trial pending (bootcount 0 of bootlimit 3)\n");
#ifdef BURNKIT_TEST_JSON
  status_args.push_back("--json");
  r = burnkit(status_args);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string partitions_a =
      "      \"partitions\": [\n"
      "        {\n          \"block\": \"kernel\",\n          \"partition\": \"kernel_a\",\n"
      "          \"device\": \"/dev/mtd1\"\n        },\n"
      "        {\n          \"block\": \"rootfs\",\n          \"partition\": \"rootfs_a\",\n"
      "          \"device\": \"/dev/mtd2\"\n        }\n      ]\n";
  const std::string partitions_b =
      "      \"partitions\": [\n"
      "        {\n          \"block\": \"kernel\",\n          \"partition\": \"kernel_b\",\n"
      "          \"device\": \"/dev/mtd5\"\n        },\n"
      "        {\n          \"block\": \"rootfs\",\n          \"partition\": \"rootfs_b\",\n"
      "          \"device\": \"/dev/mtd4\"\n        }\n      ]\n";
  EXPECT_EQ(r.out, "{\n  \"booted\": \"b\",\n  \"next\": \"b\",\n  \"trial_pending\": true,\n  \"bootcount\": \"0\",\n"
                   "  \"bootlimit\": \"3\",\n  \"slots\": [\n"
                   "    {\n      \"slot\": \"a\",\n      \"version\": \"1.2.0\",\n      \"booted\": false,\n"
                   "      \"next\": false,\n" + partitions_a + "    },\n"
                   "    {\n      \"slot\": \"b\",\n      \"version\": \"1.3.0\",\n      \"booted\": true,\n"
                   "      \"next\": true,\n" + partitions_b + "    }\n  ]\n}\n");
#endif
  r = burnkit(slot_args({"--mark-good", "--booted-slot", "b"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "slot b marked good (upgrade_available=0, bootcount=0)\n");
  EXPECT_EQ(env().vars.at("upgrade_available"), "0");
  // Run again at the next boot: nothing more to write.
  const std::vector<uint8_t> marked = env_bytes();
  r = burnkit(slot_args({"--mark-good", "--booted-slot", "b"}));
  EXPECT_EQ(r.out, "slot b is good already: nothing written\n");
  EXPECT_EQ(env_bytes(), marked);

  r = burnkit(install_args("1.4.0", "b", "inactive"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(holds("fake-mtd1-kernel", "kernel-1.4.0"));
  EXPECT_TRUE(holds("fake-mtd2-rootfs", "rootfs-1.4.0"));
  EXPECT_TRUE(holds("fake-mtd5-kernel", "kernel-1.3.0"));  // the running slot, as it was
  e = env();
  EXPECT_EQ(e.vars.at("burnkit_slot"), "a");
  EXPECT_EQ(e.vars.at("burnkit_version_a"), "1.4.0");
  EXPECT_EQ(e.vars.at("burnkit_version_b"), "1.3.0");
  EXPECT_EQ(e.vars.at("upgrade_available"), "1");
}

TEST_F(SlotCycle, TheBootedSlotAndOlderImagesAreRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(burnkit(install_args("1.3.0", "a", "b")).status, 0);
  const std::vector<uint8_t> before = env_bytes();
  // Still running a: slot b has not booted, there is nothing to mark good.
  EXPECT_EQ(burnkit(slot_args({"--mark-good", "--booted-slot", "a"})).status, 1);
  EXPECT_EQ(env_bytes(), before);
  std::filesystem::remove(dir.file("fake-mtd5-kernel"));
  std::filesystem::remove(dir.file("fake-mtd4-rootfs"));

  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {install_args("1.4.0", "b", "b"),
       "refused: slot b is the booted slot and is never written; --slot inactive installs into slot a\n"},
      {install_args("1.2.0", "b", "inactive"),
       "refused: image version 1.2.0 is older than version 1.3.0 of the booted slot b; --allow-downgrade installs "
       "it all the same\n"},
  };
  // Slot b has booted (the environment says so) and runs 1.3.0.
  ASSERT_EQ(burnkit(slot_args({"--mark-good", "--booted-slot", "b"})).status, 0);
  const std::vector<uint8_t> good = env_bytes();
  EXPECT_NE(good, before);
  for (const auto& c : cases) {
    const RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.line);
    // With --json the refusal still ends with its document.
    std::vector<std::string> with_json = c.args;
    with_json.push_back("--json");
    const RunResult j = burnkit(with_json);
    EXPECT_EQ(j.status, 1);
    const size_t open = j.out.find("{\n");
    ASSERT_NE(open, std::string::npos) << j.out;
    const std::string doc = j.out.substr(open);
    const std::string why(c.line, std::strlen(c.line) - 1);
    for (const std::string& field : {std::string("\"ok\": false"), std::string("\"refused\": true"),
                                     std::string("\"message\": \"") + why + "\""}) {
      EXPECT_NE(doc.find(field), std::string::npos) << field << " in " << doc;
    }
    EXPECT_EQ(doc.find_last_of('}'), doc.find_last_not_of('\n'));
    EXPECT_EQ(env_bytes(), good);
    for (const char* file : {"fake-mtd1-kernel", "fake-mtd2-rootfs", "fake-mtd5-kernel", "fake-mtd4-rootfs"}) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(file))) << file;
    }
  }
  // An image without one of the slot's blocks would leave the slot half old.
  ASSERT_EQ(run_binary(MKROM_BIN, {"-o", "kernel-only.rom", "--rom-version", "1.5.0", "--sign", "maker.key",
                                   "--block", "file=kernel-1.4.0,type=nand-raw,id=9,name=kernel"},
                       dir.path(), {}).status, 0);
  std::vector<std::string> partial = install_args("1.4.0", "b", "inactive");
  *std::find(partial.begin(), partial.end(), "fw-1.4.0.rom") = "kernel-only.rom";
  RunResult partial_run = burnkit(partial);
  EXPECT_EQ(partial_run.status, 1);
  EXPECT_EQ(partial_run.out, "refused: slot a: the slot table names block 'rootfs', which this image does not "
                             "install; the slot would be incomplete, nothing was written\n");
  EXPECT_EQ(env_bytes(), good);
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd1-kernel")));
  // Unsigned: refused unless said in so many words.
  std::vector<std::string> unsigned_args = install_args("1.4.0", "b", "inactive");
  unsigned_args.erase(std::find(unsigned_args.begin(), unsigned_args.end(), "--pubkey"),
                      std::find(unsigned_args.begin(), unsigned_args.end(), "--pubkey") + 2);
  RunResult r = burnkit(unsigned_args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(env_bytes(), good);
  unsigned_args.push_back("--allow-unsigned");
  r = burnkit(unsigned_args);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(env().vars.count("burnkit_version_a"), 0u);  // no version anyone vouches for
  // The downgrade, said in so many words.
  std::vector<std::string> downgrade = install_args("1.2.0", "b", "inactive");
  downgrade.push_back("--allow-downgrade");
  EXPECT_EQ(burnkit(downgrade).status, 0);
  EXPECT_EQ(env().vars.at("burnkit_version_a"), "1.2.0");
}

TEST_F(SlotCycle, AKilledOrStoppedInstallationLeavesTheEnvironmentAsItWas) {
  const std::vector<uint8_t> before = env_bytes();
  const std::vector<uint8_t> image = read_file_bytes(dir.file("fw-1.3.0.rom"));
  for (const int signal_number : {SIGKILL, SIGTERM}) {
    // The image comes from standard input, a third of it at first: the run
    // cannot finish before the test has signalled it.
    std::vector<std::string> args = slot_args({"-e", "-", "--allow-unsigned", "-m", "--booted-slot", "a", "--slot",
                                               "inactive", "--progress"});
    args.insert(args.end(), kGeometry.begin(), kGeometry.end());
    RunningBinary run;
    ASSERT_TRUE(start_binary(BURNKIT_BIN, args, dir.path(), &run));
    for (size_t at = 0; at < image.size() / 3;) {
      const ssize_t n = ::write(run.in, image.data() + at, image.size() / 3 - at);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
    ASSERT_TRUE(wait_for_line(&run, progress_of_block0_past(65536), 60)) << run.printed;
    kill(run.pid, signal_number);
    const RunResult r = finish_binary(&run, 60);
    EXPECT_NE(r.status, 0) << signal_number;
    EXPECT_EQ(env_bytes(), before) << signal_number;
    UbootEnvCopy e = env();
    EXPECT_EQ(e.vars.at("burnkit_slot"), "a");
    EXPECT_EQ(e.vars.count("upgrade_available"), 0u);
  }
  // The next run writes the slot again, whole, and only then selects it.
  const RunResult r = burnkit(install_args("1.3.0", "a", "inactive"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(env().vars.at("burnkit_slot"), "b");
}

// The layout of most NAND boards: the root file systems are volumes of
// one UBI device (mtd3), the kernels partitions. A dry run looks at no UBI
// (the volume lands in the block's simulation file); what the slot table
// keeps out of the volumes is refused alike, before anything is written.
TEST_F(SlotCycle, RootFileSystemsInUbiVolumes) {
  std::ofstream(dir.file("slots.conf"), std::ios::trunc) << "a kernel kernel_a\na rootfs ubi:rootfs_a\n"
                                                            "b kernel kernel_b\nb rootfs ubi:rootfs_b\n";
  const auto image = [&](const std::string& name, const std::string& rootfs_type) {
    const RunResult r = run_binary(MKROM_BIN,
                                   {"-o", name, "--rom-version", "1.3.0", "--sign", "maker.key", "--block",
                                    "file=kernel-1.3.0,type=nand-raw,id=9,name=kernel", "--block",
                                    "file=rootfs-1.3.0,type=" + rootfs_type + ",id=3,name=rootfs"},
                                   dir.path(), {});
    ASSERT_EQ(r.status, 0) << r.err;
  };
  image("ubi.rom", "ubi-volume");
  image("raw.rom", "nand-raw");
  const auto args = [&](const std::string& rom, const std::string& booted, const std::string& slot) {
    std::vector<std::string> a = install_args("1.3.0", booted, slot);
    *std::find(a.begin(), a.end(), "fw-1.3.0.rom") = rom;
    a.insert(a.end(), {"--geometry", "mtd3=nand:2048:64:128KiB:4MiB,name=ubi"});
    return a;
  };
  const std::vector<uint8_t> before = env_bytes();
  const struct {
    std::vector<std::string> args;
    std::string out;
  } refused[] = {
      {args("ubi.rom", "a", "a"),
       "refused: slot a is the booted slot and is never written; --slot inactive installs into slot b\n"},
      {args("raw.rom", "a", "inactive"),
       "block 1 not installed: the slot table sends block 'rootfs' into UBI volume rootfs_b, and only a ubi-volume "
       "block goes into a volume, not a block of type nand-raw\n"},
  };
  for (const auto& c : refused) {
    const RunResult r = burnkit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    EXPECT_EQ(env_bytes(), before);
    for (const char* file : {"fake-mtd5-kernel", "fake-mtd1-kernel", "fake-mtd3-rootfs"}) {
      EXPECT_FALSE(std::filesystem::exists(dir.file(file))) << file;
    }
  }

  const RunResult r = burnkit(args("ubi.rom", "a", "inactive"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(holds("fake-mtd5-kernel", "kernel-1.3.0"));
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd3-rootfs")), read_file_bytes(dir.file("rootfs-1.3.0")));
  EXPECT_EQ(env().vars.at("burnkit_slot"), "b");

  std::vector<std::string> status_args = slot_args({"--slot-status", "-m", "--booted-slot", "a"});
  status_args.insert(status_args.end(), kGeometry.begin(), kGeometry.end());
  const RunResult status = burnkit(status_args);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "slot a: version 1.2.0, booted\n"
            "  kernel           kernel_a (/dev/mtd1)\n"
            "  rootfs           ubi:rootfs_a (UBI volume)\n"
            "slot b: version 1.3.0, boots next on trial\n"
            "  kernel           kernel_b (/dev/mtd5)\n"
            "  rootfs           ubi:rootfs_b (UBI volume)\n"
            "next boot: b, trial pending (bootcount 0 of bootlimit 3)\n");
#ifdef BURNKIT_TEST_JSON
  status_args.push_back("--json");
  const RunResult json = burnkit(status_args);
  EXPECT_NE(json.out.find("        {\n          \"block\": \"rootfs\",\n          \"partition\": null,\n"
                          "          \"device\": null,\n          \"volume\": \"rootfs_b\"\n        }\n"),
            std::string::npos)
      << json.out;
#endif
}

}  // namespace
