// SPDX-License-Identifier: Apache-2.0
// A signed image that someone else writes while burnkit uses it: rewritten
// in place with its times put back, written through a shared mapping by
// another user, cut short. Whatever happens to the file after its signature
// was checked, no byte that the signature did not cover reaches a partition
// or an extracted file; the run stops at the changed chunk with one line
// that names what it left incomplete, and the blocks before stay installed.
// The signature check, the verified source and the installation are the
// program's own; the chip is the emulated one.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <optional>

#include "flash/install_image.h"
#include "rom/info.h"
#include "tests/flash/flash_fixture.h"
#include "tests/trust/minisign_fixture.h"
#include "trust/verified_reader.h"
#include "trust/verify_image.h"

namespace {

constexpr uint32_t kBlock0 = 200 * 1024;  // mtd2
constexpr uint32_t kBlock1 = 600 * 1024;  // mtd3
// Block 1's payload starts at 128 + 128 + kBlock0 + 128: byte 450 000 of it
// lies in chunk 9 of the image, well after block 1's header (chunk 3), and
// beyond the chunks read ahead (two past the reader's) when block 0's first
// erase block is written.
constexpr uint32_t kPayload1 = 128 + 128 + kBlock0 + 128;
constexpr uint32_t kTamperAt = kPayload1 + 450000;
constexpr unsigned long long kTamperChunk = kTamperAt / 65536 * 65536;

enum class Tamper { kRewriteInPlace, kSharedMappingOfAnotherUser, kTruncate, kReplaceTheName };

const char* tamper_name(Tamper t) {
  switch (t) {
    case Tamper::kRewriteInPlace: return "rewrite in place, times restored";
    case Tamper::kSharedMappingOfAnotherUser: return "shared mapping of another user";
    case Tamper::kTruncate: return "truncate";
    case Tamper::kReplaceTheName: return "another file renamed over the name";
  }
  return "";
}

// What the tamperer needs inside a signal handler, and what its child said.
volatile int g_child_status = 0;
const char* g_image_path = nullptr;
Tamper g_tamper = Tamper::kRewriteInPlace;

// Writes one byte that neither is the signed one nor the erased value.
void rewrite_in_place(const char* path) {
  struct stat before;
  ::stat(path, &before);
  const int fd = ::open(path, O_RDWR);
  uint8_t byte = 0;
  ::pread(fd, &byte, 1, kTamperAt);
  byte = static_cast<uint8_t>(byte ^ 0x5A);
  ::pwrite(fd, &byte, 1, kTamperAt);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ::futimens(fd, times);  // the modification time says nothing happened
  ::close(fd);
}

// Another user who may write the file (mode 0666) changes it through a
// shared mapping: no write(2) at all, and no change of the times until the
// kernel gets round to it.
void write_through_shared_mapping(const char* path) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const int fd = ::open(path, O_RDWR);
    if (fd < 0) ::_exit(3);
    void* map = ::mmap(nullptr, kTamperAt + 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) ::_exit(4);
    static_cast<uint8_t*>(map)[kTamperAt] ^= 0x5A;
    ::_exit(0);  // the mapping is written without msync or munmap
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  g_child_status = status;
}

void tamper_now() {
  switch (g_tamper) {
    case Tamper::kRewriteInPlace: rewrite_in_place(g_image_path); break;
    case Tamper::kSharedMappingOfAnotherUser: write_through_shared_mapping(g_image_path); break;
    case Tamper::kTruncate: ::truncate(g_image_path, kTamperAt); break;
    case Tamper::kReplaceTheName: {
      const std::string other = std::string(g_image_path) + ".new";
      const int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::ftruncate(fd, kTamperAt + 100);
      ::close(fd);
      ::rename(other.c_str(), g_image_path);
      break;
    }
  }
}

void tamper_on_signal(int) { tamper_now(); }

class SignedInstall : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    emu_add_partition(2, emu_nand_2048());
    emu_add_partition(3, emu_nand_2048());
    payload0_ = pattern_bytes(kBlock0, 7);
    payload1_ = pattern_bytes(kBlock1, 8);
    image_ = rom_build_image(ImageRom{}, {image_block(2, ROM_BLK_TYPE_NAND_RAW, "kernel", payload0_),
                                          image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload1_)});
    ASSERT_EQ(format_get_be32(image_.data() + kPayload1 - 128), ROM_BLK_MAGIC);
    path_ = dir.file("image.rom");
    ASSERT_TRUE(rom_write_file(path_, image_));
    ::chmod(path_.c_str(), 0666);
    ::chmod(dir.path().c_str(), 0755);  // the other user reaches the image
    key_ = make_test_key(0x21);
    std::ofstream(dir.file("key.pub")) << public_key_text(key_);
    std::ofstream(path_ + ".minisig") << signature_text(key_, image_);
    g_image_path = path_.c_str();
    struct sigaction action {};
    action.sa_handler = tamper_on_signal;
    ::sigaction(SIGUSR1, &action, &saved_);
  }
  void TearDown() override {
    ::sigaction(SIGUSR1, &saved_, nullptr);
    verified_.reset();
    trust_release_image(&checked_);
    FlashTest::TearDown();
  }

  // The checks the entry makes before a mode runs: the signature, then
  // every read through the verified reader.
  void check() {
    const std::string key = dir.file("key.pub");
    std::string out = capture_stdout([&] {
      ASSERT_EQ(trust_check_image({path_.c_str(), key.c_str(), nullptr, 0}, &checked_), BK_OK);
    });
    ASSERT_EQ(out, "");
    ASSERT_TRUE(verified_.emplace(checked_.fd, false, &checked_.digests).ready());
  }

  int install(std::string* out) {
    int result = 0;
    *out = capture_stdout([&] { result = install_image(path_.c_str(), *verified_, settings); });
    return result;
  }

  // Every byte of the partition is what the signed payload holds there, or
  // still erased: nothing else was ever written.
  void expect_only_signed_bytes(int id, const std::vector<uint8_t>& payload, const char* what) {
    const std::vector<uint8_t> held = emu_partition(id)->bytes(0, static_cast<uint32_t>(payload.size()));
    size_t foreign = 0;
    for (size_t i = 0; i < payload.size(); ++i) foreign += held[i] != payload[i] && held[i] != 0xFF;
    EXPECT_EQ(foreign, 0u) << what;
    EXPECT_NE(held, payload) << what << ": the block was to be left incomplete";
  }

  std::vector<uint8_t> payload0_, payload1_, image_;
  std::string path_;
  TestKey key_;
  TrustedImage checked_;
  std::optional<VerifiedReader> verified_;
  struct sigaction saved_ {};
};

const std::string kChangedLine = "image changed during the run,{path}: chunk at byte " +
                                 std::to_string(kTamperChunk) + " differs, block 1 left mtd3 incomplete\n";

std::string with_path(std::string text, const std::string& path) {
  return text.replace(text.find("{path}"), 6, path);
}

// The file changes while block 0 is being written (after its first chunk):
// block 0 is complete, block 1 stops at the changed chunk, and -s does not
// make the walk go on past bytes that are not the signed ones.
TEST_F(SignedInstall, ChangedWhileInstallingStopsAtTheChunkAndKeepsTheBlocksBefore) {
  settings.skip_bad = 1;
  for (Tamper t : {Tamper::kRewriteInPlace, Tamper::kSharedMappingOfAnotherUser, Tamper::kTruncate}) {
    if (t == Tamper::kSharedMappingOfAnotherUser && ::geteuid() != 0) continue;  // needs another uid
    SCOPED_TRACE(tamper_name(t));
    ASSERT_TRUE(rom_write_file(path_, image_));
    ::chmod(path_.c_str(), 0666);
    for (int id : {2, 3}) emu_partition(id)->fill(EMU_OLD_CONTENT);
    check();
    g_tamper = t;
    // Right after the first chunk of block 0 (counted over the partition's
    // writes so far).
    emu_partition(2)->raise_signal = EmuSignalAt{EmuEvent::kWrite, emu_partition(2)->writes, SIGUSR1};
    std::string out;
    EXPECT_EQ(install(&out), BK_FAILED);
    if (t == Tamper::kSharedMappingOfAnotherUser) {
      EXPECT_EQ(g_child_status, 0) << "the other user's writer failed";
    }
    EXPECT_EQ(out, with_path(kChangedLine, path_));
    EXPECT_EQ(emu_partition(2)->bytes(0, kBlock0), payload0_);
    expect_only_signed_bytes(3, payload1_, tamper_name(t));
    verified_.reset();
    trust_release_image(&checked_);
  }
}

// A file put in the image's place changes nothing: the run reads the file
// that was checked, to its end.
TEST_F(SignedInstall, AnotherFileRenamedOverTheNameIsNeverRead) {
  check();
  g_tamper = Tamper::kReplaceTheName;
  emu_partition(2)->raise_signal = EmuSignalAt{EmuEvent::kWrite, 0, SIGUSR1};
  std::string out;
  EXPECT_EQ(install(&out), BK_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(emu_partition(2)->bytes(0, kBlock0), payload0_);
  EXPECT_EQ(emu_partition(3)->bytes(0, kBlock1), payload1_);
}

// Extraction reads through the same reader: the file of block 1 holds the
// signed bytes up to the changed chunk and nothing after it.
TEST_F(SignedInstall, ExtractionStopsAtTheChangedChunkAndNamesTheFile) {
  for (Tamper t : {Tamper::kRewriteInPlace, Tamper::kTruncate}) {
    SCOPED_TRACE(tamper_name(t));
    ASSERT_TRUE(rom_write_file(path_, image_));
    check();
    g_tamper = t;
    tamper_now();  // after the check, before the first byte is extracted
    int result = 0;
    const std::string out = capture_stdout([&] { result = rom_extract_image(path_.c_str(), *verified_, ".", 0, false); });
    EXPECT_EQ(result, BK_FAILED);
    const std::string line = "image changed after its signature was checked," + path_ + ": chunk at byte " +
                             std::to_string(kTamperChunk) + " differs, ./1-3-nand-raw-rootfs left incomplete\n";
    ASSERT_GE(out.size(), line.size());
    EXPECT_EQ(out.substr(out.size() - line.size()), line);
    std::ifstream first("0-2-nand-raw-kernel", std::ios::binary), second("1-3-nand-raw-rootfs", std::ios::binary);
    const std::string got0((std::istreambuf_iterator<char>(first)), {});
    const std::string got1((std::istreambuf_iterator<char>(second)), {});
    EXPECT_EQ(got0, std::string(payload0_.begin(), payload0_.end()));
    // What was written is a prefix of the signed payload ending before the
    // changed chunk.
    ASSERT_LT(got1.size(), kTamperChunk - kPayload1 + 1);
    EXPECT_EQ(got1, std::string(payload1_.begin(), payload1_.begin() + got1.size()));
    verified_.reset();
    trust_release_image(&checked_);
  }
}

}  // namespace
