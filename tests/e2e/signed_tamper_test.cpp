// SPDX-License-Identifier: Apache-2.0
// A tamperer process against a running burnkit -e --pubkey: after the
// signature was checked and while block 0 is being installed, another
// process rewrites a byte of block 1 in place and puts the times back,
// writes it through a shared mapping as another user, or cuts the file
// short. The run must stop at the changed chunk with one line that names
// mtd3 as left incomplete, exit 1, and leave block 0 complete and nothing
// but signed bytes of block 1.
//
// The moment is made certain without a switch in burnkit: its -V output
// goes into a pipe of one page that the test stops reading once the
// installation has started. burnkit then blocks on its own output after at
// most a page of lines (each 64 KiB piece prints a line), so it has read
// at most a few MiB of the image when the tamperer acts, far before the
// changed byte 10 MiB into block 1.
//
// The same hold, during the pre-flight of an unsigned image, lets another
// file be renamed over the image's name: the installation must still read
// the file the pre-flight read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kBlock0 = 2u << 20;   // mtd2
constexpr size_t kBlock1 = 16u << 20;  // mtd3
constexpr size_t kPayload1 = 128 + 128 + kBlock0 + 128;
constexpr size_t kTamperAt = kPayload1 + (10u << 20) + 12345;
constexpr size_t kTamperChunk = kTamperAt / 65536 * 65536;

enum class Tamper { kRewriteInPlace, kSharedMappingOfAnotherUser, kTruncate };

// Whether the process's main thread sleeps in a write to its standard
// output: /proc shows the call and its arguments only while the thread is
// blocked in it ("running" otherwise).
bool blocked_writing_stdout(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
  if (f == nullptr) return false;
  long number = -1;
  unsigned long fd = 0;
  const bool read = std::fscanf(f, "%ld %lx", &number, &fd) == 2;
  std::fclose(f);
  return read && number == SYS_write && fd == 1;
}

class SignedTamper : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(dir.path().c_str(), 0755);  // the other user reaches the image
    ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
    write_file("kernel.bin", pattern_bytes(kBlock0, 1));
    write_file("rootfs.bin", pattern_bytes(kBlock1, 2));
    RunResult r = run_binary(MKROM_BIN,
                             {"-o", "image.rom", "--block", "file=kernel.bin,type=nand-raw,id=2,name=kernel", "--block",
                              "file=rootfs.bin,type=nand-raw,id=3,name=rootfs"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    image_ = read_file_bytes(dir.file("image.rom"));
  }

  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary | std::ios::trunc) << std::string(bytes.begin(), bytes.end());
  }

  void tamper(Tamper t) {
    const std::string path = dir.file("image.rom");
    switch (t) {
      case Tamper::kRewriteInPlace: {
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        const int fd = ::open(path.c_str(), O_RDWR);
        const uint8_t byte = static_cast<uint8_t>(image_[kTamperAt] ^ 0x5A);
        ASSERT_EQ(::pwrite(fd, &byte, 1, kTamperAt), 1);
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        break;
      }
      case Tamper::kSharedMappingOfAnotherUser: {
        ::chmod(path.c_str(), 0666);
        const pid_t child = ::fork();
        if (child == 0) {
          if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
          const int fd = ::open(path.c_str(), O_RDWR);
          if (fd < 0) ::_exit(3);
          void* map = ::mmap(nullptr, kTamperAt + 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
          if (map == MAP_FAILED) ::_exit(4);
          static_cast<uint8_t*>(map)[kTamperAt] ^= 0x5A;
          ::_exit(0);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        break;
      }
      case Tamper::kTruncate: ASSERT_EQ(::truncate(path.c_str(), kTamperAt), 0); break;
    }
  }

  // Runs burnkit -V -m -e image.rom --pubkey, tampering once it has begun
  // to install and is held by its own output. Returns its exit status; *out
  // is everything it printed.
  int run_tampered(Tamper t, std::string* out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      ::close(fds[0]);
      if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
      ::execl(BURNKIT_BIN, BURNKIT_BIN, "-V", "-m", "--geometry", "mtd2=nand:2048:64:128KiB:4MiB", "--geometry",
              "mtd3=nand:2048:64:128KiB:32MiB", "-e", "image.rom", "--pubkey", "maker.pub", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // Up to the start of the installation of block 0.
    std::string got;
    char c;
    while (got.find("decode2fake") == std::string::npos && ::read(fds[0], &c, 1) == 1) got += c;
    // Held: burnkit sleeps in a write to the full pipe. Only a burnkit that
    // ends or hangs elsewhere makes this wait run out.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!blocked_writing_stdout(pid) && std::chrono::steady_clock::now() < give_up) ::usleep(10000);
    const bool held = blocked_writing_stdout(pid);
    EXPECT_TRUE(held) << "burnkit never blocked on its output; printed so far:\n" << got;
    if (held) tamper(t);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    *out = got;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir dir;
  std::vector<uint8_t> image_;
};

TEST_F(SignedTamper, ATamperingProcessGetsNoUnsignedByteIntoAPartition) {
#ifdef BURNKIT_TARGET_EMULATOR
  GTEST_SKIP() << "the timing rests on a pipe held full, not on an emulator's speed";
#endif
  const std::string line = "image changed during the run,image.rom: chunk at byte " +
                           std::to_string(kTamperChunk) + " differs, block 1 left mtd3 incomplete\n";
  for (Tamper t : {Tamper::kRewriteInPlace, Tamper::kSharedMappingOfAnotherUser, Tamper::kTruncate}) {
    if (t == Tamper::kSharedMappingOfAnotherUser && ::geteuid() != 0) continue;  // needs another uid
    SCOPED_TRACE(int(t));
    write_file("image.rom", image_);
    ::chmod(dir.file("image.rom").c_str(), 0644);
    ASSERT_EQ(shell("rm -f fake-mtd* && minisign -S -s maker.key -m image.rom"), 0);
    std::string out;
    EXPECT_EQ(run_tampered(t, &out), 1);
    // The line, then the installation's summary: block 0 in, block 1 not.
    const std::string tail = line + summary_line(1, static_cast<long long>(kBlock0)) +
                             "failed: block 1 (rootfs) on fake-mtd3-rootfs: image changed while it was read\n"
                             "not installed: block 1 and every block after it\n"
                             "mtd2 kernel: new; mtd3 rootfs: erased, partly written\n";
    out = summary_time_masked(out);
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("image changed"), out.size() - tail.size()) << "one line only";
    // Block 0 complete; of block 1 a prefix of the signed bytes that ends
    // before the changed chunk.
    const std::vector<uint8_t> kernel = read_file_bytes(dir.file("fake-mtd2-kernel"));
    ASSERT_GE(kernel.size(), kBlock0);
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.begin() + kBlock0, pattern_bytes(kBlock0, 1).begin()));
    const std::vector<uint8_t> rootfs = read_file_bytes(dir.file("fake-mtd3-rootfs"));
    ASSERT_LE(rootfs.size(), kTamperChunk - kPayload1);
    const std::vector<uint8_t> signed_rootfs = pattern_bytes(kBlock1, 2);
    EXPECT_TRUE(std::equal(rootfs.begin(), rootfs.end(), signed_rootfs.begin()));
  }
}

// Unsigned too, the installation reads the file that the pre-flight read,
// not whatever the name points to by then: another file renamed over the
// image's name once the pre-flight has begun (burnkit held by its own -V
// output, as above) gets nothing of its own onto the partition.
TEST(ImageReplaced, TheInstallationReadsTheFileThePreflightRead) {
#ifdef BURNKIT_TARGET_EMULATOR
  GTEST_SKIP() << "the timing rests on a pipe held full, not on an emulator's speed";
#endif
  TempDir dir;
  // Headers alike (no check value to differ), payloads not: only the bytes
  // written tell which file was read. Enough blocks that the pre-flight's
  // -V lines alone fill the pipe.
  const auto image = [](uint32_t seed) {
    std::vector<ImageBlock> blocks;
    for (uint32_t i = 0; i < 300; ++i) {
      ImageBlock b = image_block(0, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(2048, seed + i));
      b.flags = 0;
      b.verify = 0u;
      blocks.push_back(b);
    }
    return rom_build_image(ImageRom{}, blocks);
  };
  ASSERT_TRUE(rom_write_file(dir.file("image.rom"), image(1)));
  ASSERT_TRUE(rom_write_file(dir.file("other.rom"), image(1000)));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    ::close(fds[0]);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::execl(BURNKIT_BIN, BURNKIT_BIN, "-V", "-m", "--geometry", "mtd0=nand:2048:64:128KiB:1MiB", "-e", "image.rom",
            nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string got;
  char c;
  while (got.find("pre-flight: block 0 ") == std::string::npos && ::read(fds[0], &c, 1) == 1) got += c;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!blocked_writing_stdout(pid) && std::chrono::steady_clock::now() < give_up) ::usleep(10000);
  const bool held = blocked_writing_stdout(pid);
  EXPECT_TRUE(held) << "burnkit never blocked on its output; printed so far:\n" << got;
  EXPECT_EQ(got.find("blk index"), std::string::npos) << "the installation's walk had begun";
  if (held) {
    EXPECT_EQ(::rename(dir.file("other.rom").c_str(), dir.file("image.rom").c_str()), 0);
  }
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The last block of the file the pre-flight read.
  const std::vector<uint8_t> written = read_file_bytes(dir.file("fake-mtd0-kernel"));
  ASSERT_GE(written.size(), 2048u);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 2048), pattern_bytes(2048, 1 + 299));
}

}  // namespace
