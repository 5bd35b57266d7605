// SPDX-License-Identifier: Apache-2.0
// The decisions of an A/B update: partitions found by name on the emulated
// chip, the routes of an installation, which slot an image may go into,
// and the variables of a trial, a good mark and a rollback.
#include <gtest/gtest.h>

#include "common/result.h"
#include "slots/slot_status.h"
#include "slots/slot_update.h"
#include "tests/support/capture.h"
#include "tests/support/emu_mtd.h"

namespace {

SlotTable two_slot_table() {
  SlotTable table;
  std::string why;
  EXPECT_TRUE(slot_table_parse("a kernel kernel_a\na rootfs rootfs_a\nb kernel kernel_b\nb rootfs rootfs_b\n",
                               &table, &why));
  return table;
}

class SlotDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_reset();
    // Numbers that are not in the table's order: only the names find them.
    const struct {
      int number;
      const char* name;
    } parts[] = {{0, "u-boot"}, {1, "u-boot-env"}, {5, "kernel_b"}, {2, "kernel_a"}, {7, "rootfs_a"}, {3, "rootfs_b"}};
    for (const auto& p : parts) emu_add_partition(p.number, emu_nand_2048()).name = p.name;
  }
  void TearDown() override { emu_reset(); }

  SlotTable table = two_slot_table();
};

TEST_F(SlotDecisions, PartitionsAreFoundByTheirNames) {
  std::vector<SlotPartition> found;
  ASSERT_EQ(slot_resolve(table, &found), BK_OK);
  ASSERT_EQ(found.size(), 4u);
  const int numbers[] = {2, 7, 5, 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(found[i].number, numbers[i]) << found[i].entry->partition;
}

TEST_F(SlotDecisions, ANameThatFindsNoOnePartitionIsNamed) {
  emu_partition(3)->name = "kernel_b";  // two partitions now carry the name, rootfs_b none
  std::vector<SlotPartition> found;
  int result = 0;
  const std::string out = capture_stdout([&] { result = slot_resolve(table, &found); });
  EXPECT_EQ(result, BK_FAILED);
  EXPECT_EQ(out,
            "slot b: more than one MTD partition is named 'kernel_b' (block kernel)\n"
            "slot b: no MTD partition is named 'rootfs_b' (block rootfs)\n");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[2].number, -1);
  EXPECT_EQ(found[3].number, -1);
}

TEST_F(SlotDecisions, RoutesSendTheTablesBlocksToTheSlotAndCloseEverySlotPartitionToOthers) {
  std::vector<SlotPartition> found;
  ASSERT_EQ(slot_resolve(table, &found), BK_OK);
  const PartitionRoutes to_b = slot_routes(found, 'b');
  const struct {
    const char* name;
    int32_t id;
    bool open;
    int32_t partition;
  } cases[] = {
      {"kernel", 2, true, 5},  // named: slot b's, whatever its id says
      {"rootfs", 99, true, 3},
      {"u-boot", 0, true, 0},  // not named, not a slot partition: its id
      {"splash", 2, false, 2},  // not named, aimed at slot a's kernel
      {"splash", 5, false, 5},  // or at slot b's own
      {"kernelx", 11, true, 11},
      {"logo", -1, true, -1},  // any id is an id, -1 too
  };
  for (const auto& c : cases) {
    int32_t number = 1234;
    EXPECT_EQ(partition_route(&to_b, c.name, c.id, &number), c.open) << c.name << " " << c.id;
    EXPECT_EQ(number, c.partition) << c.name << " " << c.id;
  }
  int32_t number = 0;
  EXPECT_TRUE(partition_route(nullptr, "kernel", -1, &number));
  EXPECT_EQ(number, -1);
}

SlotState state_of(char booted, const char* next, bool trial, const char* version_a, const char* version_b) {
  SlotState s;
  s.booted = booted;
  s.next = next;
  s.trial = trial;
  s.version_a = version_a;
  s.version_b = version_b;
  return s;
}

SlotImage signed_image(const char* version) { return {true, version[0] != '\0', version}; }

TEST_F(SlotDecisions, WhereAnImageMayGoAndWhyNot) {
  const SlotImage unsigned_image{false, false, ""};
  const struct {
    SlotState state;
    SlotInstallRequest request;
    SlotImage image;
    char target;  // 0: refused with `line`
    const char* line;
  } cases[] = {
      {state_of('a', "a", false, "1.2.0", ""), {SLOT_INACTIVE}, signed_image("1.3.0"), 'b', ""},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {'a'}, signed_image("1.3.0"), 'a', ""},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {SLOT_INACTIVE}, signed_image("1.10"), 'a', ""},
      // A first update: nothing recorded to compare with.
      {state_of('a', "", false, "", ""), {SLOT_INACTIVE}, signed_image(""), 'b', ""},
      // Installed into b but not booted yet: b may be written again.
      {state_of('a', "b", true, "1.2.0", "1.3.0"), {'b'}, signed_image("1.3.1"), 'b', ""},
      {state_of('b', "b", false, "", "1.3.0"), {'b'}, signed_image("1.4"), 0,
       "refused: slot b is the booted slot and is never written; --slot inactive installs into slot a\n"},
      {state_of(0, "a", false, "", ""), {SLOT_INACTIVE}, signed_image("1.4"), 0,
       "refused: the kernel command line names no booted slot (burnkit.slot=a or b), so nothing says which slot "
       "must not be written\n"},
      {state_of('?', "a", false, "", ""), {SLOT_INACTIVE}, signed_image("1.4"), 0,
       "refused: burnkit.slot= on the kernel command line names no one slot, a or b\n"},
      {state_of('b', "b", true, "1.2.0", "1.3.0"), {SLOT_INACTIVE}, signed_image("1.4"), 0,
       "refused: the booted slot b is on trial (upgrade_available=1); mark it good (--mark-good) or roll back "
       "(--rollback) before slot a, the one to fall back to, is written\n"},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {SLOT_INACTIVE}, signed_image("1.2.9"), 0,
       "refused: image version 1.2.9 is older than version 1.3.0 of the booted slot b; --allow-downgrade installs "
       "it all the same\n"},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {SLOT_INACTIVE, true}, signed_image("1.2.9"), 'a', ""},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {SLOT_INACTIVE}, signed_image(""), 0,
       "refused: the signature vouches for no version that compares with version 1.3.0 of the booted slot b; "
       "--allow-downgrade installs it all the same\n"},
      {state_of('b', "b", false, "1.2.0", "1.3.0"), {SLOT_INACTIVE}, signed_image("release-7"), 0,
       "refused: the signature vouches for no version that compares with version 1.3.0 of the booted slot b; "
       "--allow-downgrade installs it all the same\n"},
      {state_of('a', "a", false, "1.2.0", ""), {SLOT_INACTIVE}, unsigned_image, 0,
       "refused: an unsigned image has no version anyone vouches for; give --pubkey, or --allow-unsigned to install "
       "it into a slot all the same\n"},
      {state_of('a', "a", false, "1.2.0", ""), {SLOT_INACTIVE, false, true}, unsigned_image, 'b', ""},
      // --allow-unsigned does not open the booted slot.
      {state_of('a', "a", false, "1.2.0", ""), {'a', true, true}, unsigned_image, 0,
       "refused: slot a is the booted slot and is never written; --slot inactive installs into slot b\n"},
  };
  for (const auto& c : cases) {
    char target = 0;
    int result = 0;
    const std::string out = capture_stdout([&] { result = slot_install_check(c.state, c.request, c.image, &target); });
    EXPECT_EQ(result, c.target != 0 ? BK_OK : BK_FAILED) << out;
    EXPECT_EQ(out, c.line);
    if (c.target != 0) {
      EXPECT_EQ(target, c.target);
    }
  }
}

std::string vars_text(const std::vector<SlotVar>& vars) {
  std::string t;
  for (const SlotVar& v : vars) t += v.name + "=" + v.value + ";";
  return t;
}

TEST_F(SlotDecisions, ACompleteSlotIsSelectedForATrialWithItsVouchedVersion) {
  EXPECT_EQ(vars_text(slot_install_vars('b', signed_image("1.3.0"))),
            "burnkit_slot=b;upgrade_available=1;bootcount=0;burnkit_version_b=1.3.0;");
  // No version anyone vouches for: none is recorded, the old one removed.
  EXPECT_EQ(vars_text(slot_install_vars('a', SlotImage{false, false, ""})),
            "burnkit_slot=a;upgrade_available=1;bootcount=0;burnkit_version_a=;");
  EXPECT_EQ(vars_text(slot_install_vars('a', signed_image("nightly"))),
            "burnkit_slot=a;upgrade_available=1;bootcount=0;burnkit_version_a=;");
}

TEST_F(SlotDecisions, MarkGoodEndsTheTrialOfTheRunningSlotOnly) {
  const struct {
    SlotState state;
    int result;
    const char* vars;
    const char* line;
  } cases[] = {
      {state_of('b', "b", true, "", ""), BK_OK, "upgrade_available=0;bootcount=0;",
       "slot b marked good (upgrade_available=0, bootcount=0)\n"},
      {state_of('b', "b", false, "", ""), BK_OK, "", "slot b is good already: nothing written\n"},
      {state_of('a', "", false, "", ""), BK_OK, "", "slot a is good already: nothing written\n"},
      {state_of('a', "b", true, "", ""), BK_FAILED, "",
       "refused: the boot loader starts slot b next, not the booted slot a; --mark-good marks the slot that runs, "
       "--rollback cancels the pending update\n"},
      {state_of(0, "b", true, "", ""), BK_FAILED, "",
       "refused: the kernel command line names no booted slot (burnkit.slot=a or b), so nothing says which slot "
       "must not be written\n"},
  };
  for (const auto& c : cases) {
    std::vector<SlotVar> vars;
    int result = 0;
    const std::string out = capture_stdout([&] { result = slot_mark_good_vars(c.state, &vars); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(vars_text(vars), c.vars);
    EXPECT_EQ(out, c.line);
  }
  // A count without a trial (the boot loader counts every boot where its
  // bootcount is kept) is cleared too.
  SlotState counted = state_of('a', "a", false, "", "");
  counted.bootcount = "2";
  std::vector<SlotVar> vars;
  capture_stdout([&] { EXPECT_EQ(slot_mark_good_vars(counted, &vars), BK_OK); });
  EXPECT_EQ(vars_text(vars), "upgrade_available=0;bootcount=0;");
}

TEST_F(SlotDecisions, RollbackCancelsAnUnbootedUpdateOrTriesTheOtherSlot) {
  const struct {
    SlotState state;
    char next;
    bool trial;
    const char* vars;
  } cases[] = {
      {state_of('a', "b", true, "", ""), 'a', false, "burnkit_slot=a;upgrade_available=0;bootcount=0;"},
      {state_of('b', "b", true, "", ""), 'a', true, "burnkit_slot=a;upgrade_available=1;bootcount=0;"},
      {state_of('b', "b", false, "", ""), 'a', true, "burnkit_slot=a;upgrade_available=1;bootcount=0;"},
      {state_of('a', "", false, "", ""), 'b', true, "burnkit_slot=b;upgrade_available=1;bootcount=0;"},
  };
  for (const auto& c : cases) {
    std::vector<SlotVar> vars;
    char next = 0;
    bool trial = false;
    ASSERT_EQ(slot_rollback_vars(c.state, &vars, &next, &trial), BK_OK);
    EXPECT_EQ(next, c.next);
    EXPECT_EQ(trial, c.trial);
    EXPECT_EQ(vars_text(vars), c.vars);
  }
}

// The layout of most NAND boards: kernels in partitions, root file
// systems in volumes of one UBI device. The volumes are not looked up by
// the table (the pre-flight finds them on the UBI device of the block's
// partition), and no volume stands for a closed partition.
TEST_F(SlotDecisions, VolumesOfTheTableAreRoutedAndClosedByName) {
  SlotTable ubi;
  std::string why;
  ASSERT_TRUE(slot_table_parse("a kernel kernel_a\na rootfs ubi:rootfs_a\nb kernel kernel_b\nb rootfs ubi:rootfs_b\n",
                               &ubi, &why))
      << why;
  emu_partition(7)->name = "ubi";  // no partition carries the volumes' names
  emu_partition(3)->name = "data";
  std::vector<SlotPartition> found;
  int result = 0;
  const std::string out = capture_stdout([&] { result = slot_resolve(ubi, &found); });
  ASSERT_EQ(result, BK_OK) << out;
  EXPECT_EQ(out, "");
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1].number, -1);
  const PartitionRoutes to_b = slot_routes(found, 'b');
  EXPECT_EQ(to_b.closed, (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(to_b.closed_volumes, (std::vector<std::string>{"rootfs_a", "rootfs_b"}));
  const struct {
    const char* name;
    bool open;
    const char* volume;
  } cases[] = {
      {"rootfs", true, "rootfs_b"},     // the table's block: slot b's volume
      {"rootfs_a", false, "rootfs_a"},  // by its own name into the running slot's
      {"rootfs_b", false, "rootfs_b"},  // or into the target's, past the table
      {"data", true, "data"},           // any other volume by its name
  };
  for (const auto& c : cases) {
    std::string volume;
    EXPECT_EQ(volume_route(&to_b, c.name, &volume), c.open) << c.name;
    EXPECT_EQ(volume, c.volume) << c.name;
  }
  // A block the table sends into a volume has no partition, whatever its id.
  int32_t number = 0;
  EXPECT_FALSE(partition_route(&to_b, "rootfs", 7, &number));
  EXPECT_TRUE(partition_route(&to_b, "logo", -1, &number));
  EXPECT_EQ(number, -1);
  ASSERT_NE(volume_route_of(&to_b, "rootfs"), nullptr);
  EXPECT_EQ(volume_route_of(&to_b, "rootfs")->volume, "rootfs_b");
  EXPECT_EQ(volume_route_of(&to_b, "kernel"), nullptr);

  EXPECT_EQ(slot_status_text(slot_status_of(found, state_of('a', "a", false, "1.2.0", ""))),
            "slot a: version 1.2.0, booted, boots next\n"
            "  kernel           kernel_a (/dev/mtd2)\n"
            "  rootfs           ubi:rootfs_a (UBI volume)\n"
            "slot b: version unknown\n"
            "  kernel           kernel_b (/dev/mtd5)\n"
            "  rootfs           ubi:rootfs_b (UBI volume)\n"
            "next boot: a\n");
}

TEST_F(SlotDecisions, StatusShowsBothSlotsTheirPartitionsAndTheTrial) {
  emu_partition(3)->name = "rootfs_b_old";  // rootfs_b is missing now
  std::vector<SlotPartition> found;
  capture_stdout([&] { slot_resolve(table, &found); });
  SlotState state = state_of('a', "b", true, "1.2.0", "1.3.0");
  state.bootcount = "1";
  state.bootlimit = "3";
  EXPECT_EQ(slot_status_text(slot_status_of(found, state)),
            "slot a: version 1.2.0, booted\n"
            "  kernel           kernel_a (/dev/mtd2)\n"
            "  rootfs           rootfs_a (/dev/mtd7)\n"
            "slot b: version 1.3.0, boots next on trial\n"
            "  kernel           kernel_b (/dev/mtd5)\n"
            "  rootfs           rootfs_b (no such partition)\n"
            "next boot: b, trial pending (bootcount 1 of bootlimit 3)\n");
  EXPECT_EQ(slot_status_text(slot_status_of(found, state_of(0, "", false, "", ""))),
            "slot a: version unknown, boots next\n"
            "  kernel           kernel_a (/dev/mtd2)\n"
            "  rootfs           rootfs_a (/dev/mtd7)\n"
            "slot b: version unknown\n"
            "  kernel           kernel_b (/dev/mtd5)\n"
            "  rootfs           rootfs_b (no such partition)\n"
            "next boot: a (burnkit_slot unset)\n");
}

}  // namespace
