// SPDX-License-Identifier: Apache-2.0
// U-Boot's environment in files as fw_env.config names them: images made
// byte by byte (tests/support/uboot_env.h), read and stored through
// SlotEnv, and read back the same way, so that the layout the boot loader
// reads is checked independently of libubootenv.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "slots/slot_env.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/uboot_env.h"

namespace {

constexpr size_t kEnvSize = UBOOT_ENV_TEST_SIZE;

std::vector<uint8_t> redundant_copy(uint8_t flag, const std::vector<std::string>& vars) {
  return uboot_env_copy(flag, vars);
}

UbootEnvCopy read_copy(const std::vector<uint8_t>& image) { return uboot_env_read_copy(image); }

class SlotEnvFiles : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
  }
  std::string config() {
    const std::string path = dir.file("fw_env.config");
    std::ofstream(path) << dir.file("env") << " 0x0 0x4000\n" << dir.file("env.redund") << " 0x0 0x4000\n";
    return path;
  }
  TempDir dir;
};

TEST_F(SlotEnvFiles, OneStoreWritesTheOtherCopyAndLeavesTheCurrentOneAsItWas) {
  const std::vector<uint8_t> current = redundant_copy(1, {"bootcmd=run slotboot", "bootlimit=3", "burnkit_slot=a"});
  write("env", current);
  write("env.redund", std::vector<uint8_t>(kEnvSize, 0xFF));
  SlotEnv env;
  std::string why;
  ASSERT_TRUE(env.open(config().c_str(), &why)) << why;
  EXPECT_EQ(env.get("burnkit_slot"), "a");
  EXPECT_EQ(env.get("bootlimit"), "3");
  EXPECT_EQ(env.get("upgrade_available"), "");
  ASSERT_TRUE(env.store({{"burnkit_slot", "b"}, {"upgrade_available", "1"}, {"bootcount", "0"}}, &why)) << why;

  // A power cut during the store could only have hit the other copy: the
  // current one is byte for byte what it was.
  EXPECT_EQ(read_file_bytes(dir.file("env")), current);
  const UbootEnvCopy written = read_copy(read_file_bytes(dir.file("env.redund")));
  EXPECT_TRUE(written.valid);
  EXPECT_EQ(written.flag, 2);  // newer than the current copy's 1: the boot loader takes it
  const std::map<std::string, std::string> expected = {{"bootcmd", "run slotboot"},
                                                       {"bootlimit", "3"},
                                                       {"burnkit_slot", "b"},
                                                       {"upgrade_available", "1"},
                                                       {"bootcount", "0"}};
  EXPECT_EQ(written.vars, expected);
}

TEST_F(SlotEnvFiles, AnEmptyValueRemovesTheVariable) {
  write("env", redundant_copy(7, {"burnkit_version_a=1.2.0", "burnkit_slot=a"}));
  write("env.redund", redundant_copy(6, {"burnkit_slot=b"}));
  SlotEnv env;
  std::string why;
  ASSERT_TRUE(env.open(config().c_str(), &why)) << why;
  EXPECT_EQ(env.get("burnkit_slot"), "a");  // the copy with the higher flag
  ASSERT_TRUE(env.store({{"burnkit_version_a", ""}}, &why)) << why;
  const UbootEnvCopy written = read_copy(read_file_bytes(dir.file("env.redund")));
  EXPECT_TRUE(written.valid);
  EXPECT_EQ(written.flag, 8);
  EXPECT_EQ(written.vars, (std::map<std::string, std::string>{{"burnkit_slot", "a"}}));
}

TEST_F(SlotEnvFiles, NoValidCopyIsNoEnvironmentToChange) {
  write("env", std::vector<uint8_t>(kEnvSize, 0xFF));
  std::vector<uint8_t> damaged = redundant_copy(3, {"burnkit_slot=a"});
  damaged[100] ^= 1;
  write("env.redund", damaged);
  SlotEnv env;
  std::string why;
  EXPECT_FALSE(env.open(config().c_str(), &why));
  EXPECT_EQ(why.substr(0, 27), "no valid environment in it ");
  EXPECT_FALSE(env.store({{"burnkit_slot", "b"}}, &why));
  EXPECT_EQ(why, "the environment was not read");
  // Nothing was written over the two copies.
  EXPECT_EQ(read_file_bytes(dir.file("env")), std::vector<uint8_t>(kEnvSize, 0xFF));
  EXPECT_EQ(read_file_bytes(dir.file("env.redund")), damaged);
}

TEST_F(SlotEnvFiles, AMissingConfigurationSaysSo) {
  SlotEnv env;
  std::string why;
  EXPECT_FALSE(env.open(dir.file("none.config").c_str(), &why));
  EXPECT_EQ(why.substr(0, 34), "its configuration cannot be read (");
}

}  // namespace
