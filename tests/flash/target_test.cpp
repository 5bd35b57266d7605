// SPDX-License-Identifier: Apache-2.0
// Opening a block's partition, its geometry, and the simulation file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/mtd_target.h"
#include "tests/flash/flash_fixture.h"

namespace {

// Each test builds a block header by hand, opens it against emulated partitions and checks the
// result, the printed lines and the descriptors left open. Simulation files are looked up both by
// bare name and through dir, so the tests need the working directory to be the fixture's own.
class TargetTest : public FlashTest {
 protected:
  // The id selects /dev/mtd<id>, and id and name together make the simulation file's name. Every
  // other header field stays zero.
  BlockHeader header(int32_t id, const char* name) {
    BlockHeader h{};
    h.id = id;
    format_set_text(h.name, sizeof h.name, name);
    return h;
  }
};

TEST_F(TargetTest, OpensThePartitionNamedByTheIdAndReadsItsGeometry) {
  emu_add_partition(3, emu_nand_2048());
  // mtd0 exists only to show that it is left alone: a simulation with -s may fall back to it, an
  // ordinary open must not.
  emu_add_partition(0, emu_nand_512());
  settings.verbose = 1;
  MtdTarget target;
  // Starts at a value that is neither success (0) nor failure (-14), so a call that never ran
  // cannot pass.
  int result = 1;
  const std::string out = capture_stdout([&] { result = mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target); });
  EXPECT_EQ(result, 0);
  // Numbers are padded on the right to four characters and longer ones are printed whole: 64 is
  // followed by two spaces, 2048 by none, and 1048576 is not cut.
  EXPECT_EQ(out,
            "open mtd:/dev/mtd3\n"
            "info mtd:type=nand,size=1048576,block=131072,page=2048,oob=64  \n");
  EXPECT_STREQ(target.device_path, "/dev/mtd3");
  EXPECT_EQ(target.kind, MTD_KIND_NAND);
  EXPECT_EQ(target.size, 1048576u);
  EXPECT_EQ(target.erasesize, 131072u);
  EXPECT_EQ(target.writesize, 2048u);
  EXPECT_EQ(target.oobsize, 64u);
  EXPECT_EQ(target.simulation, -1);
  EXPECT_EQ(emu_partition(0)->opens, 0);
  mtd_close_target(&target);
}

TEST_F(TargetTest, EveryTypeButSlcNandIsShownAndHandledAsNor) {
  struct Case {
    uint8_t type;
    int32_t kind;
    const char* shown;
  };
  const Case cases[] = {
      {MTD_NANDFLASH, MTD_KIND_NAND, "nand"}, {MTD_NORFLASH, MTD_KIND_PLAIN, "nor"},
      {MTD_ROM, MTD_KIND_PLAIN, "nor"},         {MTD_MLCNANDFLASH, MTD_KIND_PLAIN, "nor"},
      {MTD_RAM, MTD_KIND_PLAIN, "nor"},
  };
  settings.verbose = 1;
  for (const Case& c : cases) {
    emu_reset();
    // The geometry is the same in each round, so the type byte alone decides the kind and the
    // shown name.
    emu_add_partition(1, EmuGeometry{c.type, 65536, 16384, 512, 16});
    MtdTarget target;
    const std::string out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(1, "x"), mtd_opening_of(settings), &target), 0); });
    EXPECT_EQ(target.kind, c.kind) << int(c.type);
    EXPECT_EQ(out, std::string("open mtd:/dev/mtd1\ninfo mtd:type=") + c.shown +
                       ",size=65536,block=16384,page=512 ,oob=16  \n");
    mtd_close_target(&target);
  }
}

TEST_F(TargetTest, UnreadableGeometryLeavesAnOpenTargetOfKindMinusOne) {
  // The query for the geometry fails, not the open. The open therefore still returns 0, and a
  // caller has to look at kind to learn that the geometry is unknown.
  emu_add_partition(2, emu_nand_2048()).get_info_errno = EIO;
  settings.verbose = 1;
  MtdTarget target;
  const std::string out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(2, "x"), mtd_opening_of(settings), &target), 0); });
  // The type reads "nor" although the chip is NAND: with no type known, the line falls to the name
  // used for whatever is not SLC NAND.
  EXPECT_EQ(out,
            "open mtd:/dev/mtd2\n"
            "failed to MEMGETINFO mtd Input/output error\n"
            "info mtd:type=nor,size=0   ,block=0   ,page=0   ,oob=0   \n");
  EXPECT_EQ(target.kind, -1);
  EXPECT_EQ(target.size + target.erasesize + target.writesize + target.oobsize, 0u);
  // The device stays open despite the failed query, so the target still has something to close.
  EXPECT_GE(target.device, 0);
  mtd_close_target(&target);

  // Seeded with 7 so that the zeros must come from the call: untouched outputs would add up to 28.
  // A failed query clears all four instead of leaving old values behind.
  uint32_t size = 7, erasesize = 7, writesize = 7, oobsize = 7;
  capture_stdout([&] { EXPECT_EQ(mtd_get_info(-1, &size, &erasesize, &writesize, &oobsize), -1); });
  EXPECT_EQ(size + erasesize + writesize + oobsize, 0u);
}

TEST_F(TargetTest, GeometryThatCannotBeChunkedIsRefusedBeforeAnythingHappens) {
  // One case each for an erase block of zero, a page of zero, and a page that does not divide the
  // erase block: 65536 = 3 * 21845 + 1.
  const EmuGeometry cases[] = {
      {MTD_NANDFLASH, 1048576, 0, 2048, 64},
      {MTD_NORFLASH, 1048576, 65536, 0, 0},
      {MTD_NORFLASH, 1048576, 65536, 3, 0},
  };
  for (const EmuGeometry& g : cases) {
    emu_reset();
    emu_add_partition(4, g);
    // Simulation is on so that a check made too late would show up as a file left in the
    // directory.
    settings.simulate = 1;
    MtdTarget target;
    int result = 0;
    const std::string out = capture_stdout([&] { result = mtd_open_target(header(4, "boot"), mtd_opening_of(settings), &target); });
    EXPECT_EQ(result, -14);
    EXPECT_EQ(out, "unusable mtd geometry,block=" + std::to_string(g.erasesize) +
                       ",page=" + std::to_string(g.writesize) + "\n");
    EXPECT_FALSE(file_exists("fake-mtd4-boot")) << "the simulation file must not be created";
    EXPECT_EQ(emu_open_descriptors(), 0);
  }
}

TEST_F(TargetTest, SimulationFileIsNamedAfterIdAndNameAndStaysInTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* file;
  };
  // A slash becomes an underscore while dots stay, so the name cannot lead out of the directory.
  // The path case is also 16 characters long and fills the field. An empty name leaves the hyphen
  // at the end.
  const Case cases[] = {
      {"kernel", "fake-mtd3-kernel"},
      {"abcdefghijklmnop", "fake-mtd3-abcdefghijklmnop"},  // all 16 bytes, no terminator
      {"../../etc/passwd", "fake-mtd3-.._.._etc_passwd"},
      {"", "fake-mtd3-"},
  };
  emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  settings.verbose = 1;
  // The umask is pinned because the mode check depends on it: under 022 a file created with 0666
  // shows 0644, one created with 0777 would show 0755. It belongs to the whole process, hence the
  // restore after the loop.
  const mode_t mask = ::umask(022);
  for (const Case& c : cases) {
    MtdTarget target;
    const std::string out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(3, c.name), mtd_opening_of(settings), &target), 0); });
    EXPECT_NE(out.find(std::string("open fake:") + c.file + "\n"), std::string::npos) << out;
    EXPECT_GE(target.simulation, 0);
    mtd_close_target(&target);
    struct stat st;
    ASSERT_EQ(::stat(dir.file(c.file).c_str(), &st), 0) << c.file;
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // data: never executable
  }
  ::umask(mask);
  EXPECT_EQ(emu_partition(3)->writes, 0);
}

TEST_F(TargetTest, SimulationFileIsTruncatedWhenPresent) {
  emu_add_partition(3, emu_nand_2048());
  ASSERT_TRUE(rom_write_file(dir.file("fake-mtd3-kernel"), bytes_of(0x11, 5000)));
  settings.simulate = 1;
  MtdTarget target;
  capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target), 0); });
  mtd_close_target(&target);
  // Nothing was written through the target, so the 5000 old bytes can only have gone when it was
  // opened.
  EXPECT_TRUE(read_file_bytes(dir.file("fake-mtd3-kernel")).empty());
}

TEST_F(TargetTest, MissingPartitionFailsUnlessASimulationMayBorrowMtd0) {
  emu_add_partition(0, emu_nand_512());
  MtdTarget target;
  std::string out;

  // Real run, even with -s: only the block's own partition is ever opened.
  settings.skip_bad = 1;
  out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(7, "rootfs"), mtd_opening_of(settings), &target), -14); });
  EXPECT_EQ(out, "failed to open mtd,No such file or directory,/dev/mtd7\n");
  // The log holds failed attempts too. A single entry proves that mtd0, though present, was not
  // even tried.
  EXPECT_EQ(emu_open_log(), std::vector<std::string>{"/dev/mtd7"});

  // Simulation without -s.
  settings.skip_bad = 0;
  settings.simulate = 1;
  out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(7, "rootfs"), mtd_opening_of(settings), &target), -14); });
  EXPECT_EQ(out, "failed to open mtd,No such file or directory,/dev/mtd7\n");
  EXPECT_FALSE(file_exists("fake-mtd7-rootfs"));

  // Simulation with -s: mtd0 lends its geometry, the file keeps the block's id.
  settings.skip_bad = 1;
  out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(7, "rootfs"), mtd_opening_of(settings), &target), 0); });
  EXPECT_EQ(out, "");
  EXPECT_STREQ(target.device_path, "/dev/mtd0");
  // 512 is mtd0's page size, so the geometry really is the borrowed one.
  EXPECT_EQ(target.writesize, 512u);
  EXPECT_TRUE(file_exists("fake-mtd7-rootfs"));
  mtd_close_target(&target);

  // Both missing: the message names the fallback.
  emu_reset();
  out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(7, "rootfs"), mtd_opening_of(settings), &target), -14); });
  EXPECT_EQ(out, "failed to open mtd,No such file or directory,/dev/mtd0\n");
}

TEST_F(TargetTest, SimulationFileThatCannotBeCreatedClosesTheDevice) {
  emu_add_partition(3, emu_nand_2048());
  // A directory at the simulation file's name makes the creation fail after the partition has been
  // opened, which is the point where a descriptor could leak.
  ASSERT_EQ(::mkdir("fake-mtd3-kernel", 0755), 0);
  settings.simulate = 1;
  MtdTarget target;
  const std::string out = capture_stdout([&] { EXPECT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target), -14); });
  EXPECT_EQ(out, "failed to open fake mtd,Is a directory,/dev/mtd3\n");
  EXPECT_EQ(emu_open_descriptors(), 0);
}

TEST_F(TargetTest, ATargetClosesItsDeviceAndSimulationFileWhenItGoes) {
  emu_add_partition(3, emu_nand_2048());
  emu_add_partition(4, emu_nand_2048());
  settings.simulate = 1;
  int simulation = -1;
  {
    MtdTarget target;
    capture_stdout([&] { ASSERT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target), 0); });
    simulation = target.simulation;
    ASSERT_GE(simulation, 0);
    // Opened again for another block, it lets go of the first one.
    capture_stdout([&] { ASSERT_EQ(mtd_open_target(header(4, "rootfs"), mtd_opening_of(settings), &target), 0); });
    // The target holds a device and a simulation file here, yet the count is 1: it covers emulated
    // devices only. A 2 would mean that mtd3 was still open.
    EXPECT_EQ(emu_open_descriptors(), 1);
    EXPECT_STREQ(target.device_path, "/dev/mtd4");
  }
  EXPECT_EQ(emu_open_descriptors(), 0);
  // The device count does not see the simulation file, so its descriptor is probed directly. Even
  // if the second file took over the same number, it must be closed by now.
  EXPECT_EQ(::fcntl(simulation, F_GETFD), -1) << "the simulation file was left open";
}

TEST_F(TargetTest, CloseTargetClosesDescriptorZeroToo) {
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  // open() returns the lowest free number, which is 0 once standard input is closed.
  ASSERT_EQ(::open("/dev/null", O_RDONLY), 0);
  MtdTarget target;
  target.device = 0;
  mtd_close_target(&target);
  EXPECT_EQ(::fcntl(0, F_GETFD), -1) << "descriptor 0 was left open";
  // The reset to -1 matters beyond this check: the target closes what it holds when it goes, which
  // is after descriptor 0 has been restored below, and a leftover 0 would close it again.
  EXPECT_EQ(target.device, -1);
  ::dup2(saved, 0);
  ::close(saved);
}

// Whoever can write the working directory may have planted something under
// the simulation file's name. It is replaced by a regular file of our own,
// never written through: a link's target, a hard link's other name and a
// FIFO's readers see nothing of the dry run.
TEST_F(TargetTest, SimulationFileReplacesWhatStandsAtItsNameWithoutWritingThrough) {
  emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  const std::vector<uint8_t> secret = bytes_of(0x11, 100);
  struct Case {
    const char* what;
    // Returns 0 on success, as symlink, link and mkfifo do; the last case maps its bool to that.
    int (*plant)(const char* name);
  } const kCases[] = {
      {"symbolic link", [](const char* name) { return ::symlink("victim", name); }},
      {"dangling link", [](const char* name) { return ::symlink("nowhere", name); }},
      {"hard link", [](const char* name) { return ::link("victim", name); }},
      {"fifo", [](const char* name) { return ::mkfifo(name, 0644); }},
      {"older file", [](const char* name) { return rom_write_file(name, bytes_of(0x22, 5000)) ? 0 : -1; }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rom_write_file("victim", secret));
    ASSERT_EQ(c.plant("fake-mtd3-kernel"), 0);
    MtdTarget target;
    capture_stdout([&] { ASSERT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target), 0); });
    // Bytes are really written, since opening alone would not show where they end up.
    ASSERT_EQ(mtd_platform_write(target.simulation, "dry", 3), 3);
    mtd_close_target(&target);
    struct stat st;
    // lstat, because stat would follow a surviving symbolic link and report the regular file
    // behind it.
    ASSERT_EQ(::lstat("fake-mtd3-kernel", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A hard link that was kept would count 2, its own name and "victim".
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(read_file_bytes("fake-mtd3-kernel"), (std::vector<uint8_t>{'d', 'r', 'y'}));
    EXPECT_EQ(read_file_bytes("victim"), secret);
    EXPECT_FALSE(file_exists("nowhere"));
    // Clears the name for the next round, as link, symlink and mkfifo fail on one that exists.
    ASSERT_EQ(::unlink("fake-mtd3-kernel"), 0);
  }
  EXPECT_EQ(emu_partition(3)->writes, 0);
}

// The simulation file's name can be the image being read (a hard link, or
// the image itself in the working directory): replacing it would destroy
// the run's input, so the target is refused with one line.
TEST_F(TargetTest, SimulationFileThatIsTheImageIsRefused) {
  emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  const std::vector<uint8_t> image = bytes_of(0x33, 300);
  ASSERT_TRUE(rom_write_file("image.rom", image));
  // Two names for one inode: comparing the paths would not reveal that this is the image.
  ASSERT_EQ(::link("image.rom", "fake-mtd3-kernel"), 0);
  const int fd = ::open("image.rom", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  MtdTarget target;
  // The reader of the image is what lets the open recognise its own input; the other tests leave
  // this argument out.
  const FileReader reader(fd);
  const std::string out = capture_stdout(
      [&] { EXPECT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target, &reader), -14); });
  ::close(fd);
  EXPECT_EQ(out, "will not write over the image being read,fake-mtd3-kernel\n");
  EXPECT_EQ(read_file_bytes("image.rom"), image);
  // Both names are checked because the damage would differ: truncating would empty both, while
  // replacing the file would change only this one.
  EXPECT_EQ(read_file_bytes("fake-mtd3-kernel"), image);
  EXPECT_EQ(emu_open_descriptors(), 0);
}

// A program that the run starts (none today, but the device's shell may)
// must not inherit the partition or the simulation file.
TEST_F(TargetTest, DeviceAndSimulationFileAreCloseOnExec) {
  emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  MtdTarget target;
  capture_stdout([&] { ASSERT_EQ(mtd_open_target(header(3, "kernel"), mtd_opening_of(settings), &target), 0); });
  EXPECT_NE(::fcntl(target.device, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(target.simulation, F_GETFD) & FD_CLOEXEC, 0);
  mtd_close_target(&target);
}

}  // namespace
