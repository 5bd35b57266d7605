// SPDX-License-Identifier: Apache-2.0
// The check before a mode acts: every refusal with its one line, the lines
// of -V after a valid signature, and an image changed or replaced between
// the check and the work.
#include "trust/verify_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/trust/minisign_fixture.h"
#include "trust/minisign_format.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_text(path, std::string(bytes.begin(), bytes.end()));
}

class TrustCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = make_test_key(0x40);
    image_ = dir_.file("image.rom");
    write_bytes(image_, file_);
    write_text(dir_.file("key.pub"), public_key_text(key_));
    write_text(image_ + ".minisig", signature_text(key_, file_));
  }

  // Runs the check; *out is what it printed.
  int check(std::string* out, bool verbose = false, const char* signature = nullptr) {
    TrustRequest request{image_.c_str(), key_path_.c_str(), signature, verbose};
    int result = 0;
    *out = capture_stdout([&] { result = trust_check_image(request, &checked_); });
    return result;
  }
  void TearDown() override { trust_release_image(&checked_); }

  TempDir dir_;
  TestKey key_;
  std::vector<uint8_t> file_ = pattern_bytes(3 << 20);  // more than one piece of the hash
  std::string image_;
  std::string key_path_ = dir_.file("key.pub");
  TrustedImage checked_;
};

TEST_F(TrustCheck, AValidSignatureHandsOverTheDescriptorOfTheCheckedFile) {
  std::string out;
  ASSERT_EQ(check(&out, true), BK_OK);
  EXPECT_EQ(out, "signature ok,key 4746454443424140," + image_ + ".minisig\n" +
                     "trusted comment:timestamp:1\tfile:image.rom\thashed\n");
  ASSERT_GE(checked_.fd, 0);
  EXPECT_EQ(lseek(checked_.fd, 0, SEEK_CUR), 0);
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(trust_image_unchanged(checked_, image_.c_str()), BK_OK); }), "");

  // Legacy signatures, over the file itself, and a signature named apart.
  TestSignature legacy;
  legacy.algorithm = "Ed";
  write_text(dir_.file("legacy.sig"), signature_text(key_, file_, legacy));
  trust_release_image(&checked_);
  ASSERT_EQ(check(&out, false, dir_.file("legacy.sig").c_str()), BK_OK);
  EXPECT_EQ(out, "");
}

// A legacy signature makes the check hold the whole image in memory: up to
// TRUST_LEGACY_MAX it is checked, one byte more is refused before anything
// is read, with a line that says how to sign instead.
TEST_F(TrustCheck, LegacySignaturesAreBoundedInSize) {
  TestSignature legacy;
  legacy.algorithm = "Ed";
  std::vector<uint8_t> largest(TRUST_LEGACY_MAX, 0);
  largest[12345] = 7;
  write_bytes(image_, largest);
  write_text(image_ + ".minisig", signature_text(key_, largest, legacy));
  std::string out;
  EXPECT_EQ(check(&out), BK_OK);
  EXPECT_EQ(out, "");
  EXPECT_EQ(checked_.digests.image_size, TRUST_LEGACY_MAX);
  trust_release_image(&checked_);

  // One byte more: refused by its size, whatever the signature holds.
  ASSERT_EQ(truncate(image_.c_str(), TRUST_LEGACY_MAX + 1), 0);
  EXPECT_EQ(check(&out), BK_FAILED);
  EXPECT_EQ(out, "legacy signature refused for an image of 67108865 bytes (above 64 MiB)," + image_ +
                     ": sign it with minisign's default (prehashed, -S without -l)\n");
  EXPECT_EQ(checked_.fd, -1);
}

// A key and a signature of exactly their largest size are read and hold
// (the refusals one byte above are in the table below).
TEST_F(TrustCheck, KeyAndSignatureFilesOfTheLargestSizeAreRead) {
  write_text(key_path_, padded_to(public_key_text(key_), MINISIGN_KEY_FILE_MAX));
  write_text(image_ + ".minisig", padded_to(signature_text(key_, file_), MINISIGN_SIGNATURE_FILE_MAX));
  std::string out;
  EXPECT_EQ(check(&out), BK_OK);
  EXPECT_EQ(out, "");
}

TEST_F(TrustCheck, EveryRefusalIsOneLineAndLeavesNothingOpen) {
  const std::string sig = image_ + ".minisig";
  const TestKey stranger = make_test_key(0x40);  // the same id, another key
  const TestKey other_id = make_test_key(0xF9);  // its id's top byte is 0, which minisign does not show
  std::vector<uint8_t> tampered = file_;
  tampered[tampered.size() / 2] ^= 1;
  std::vector<uint8_t> appended = file_;
  appended.resize(appended.size() + 128, 0xFF);
  TestSignature forged_comment;
  forged_comment.comment = "timestamp:2\tfile:image.rom\thashed";
  forged_comment.signed_comment = "timestamp:1\tfile:image.rom\thashed";

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string line;
  } cases[] = {
      {"a payload byte changed", [&] { write_bytes(image_, tampered); },
       "signature does not match image," + sig + "\n"},
      {"a block appended", [&] { write_bytes(image_, appended); }, "signature does not match image," + sig + "\n"},
      {"another key with the same id", [&] { write_text(key_path_, public_key_text(stranger)); },
       "signature does not match image," + sig + "\n"},
      {"another key", [&] { write_text(key_path_, public_key_text(other_id)); },
       "signature made with another key,4746454443424140!=FFFEFDFCFBFAF9," + sig + "\n"},
      {"a trusted comment changed", [&] { write_text(sig, signature_text(key_, file_, forged_comment)); },
       "trusted comment does not match its signature," + sig + "\n"},
      {"no signature", [&] { unlink(sig.c_str()); }, "failed to read signature,No such file or directory," + sig + "\n"},
      {"a malformed signature", [&] { write_text(sig, "untrusted comment: x\nAAAA\n"); },
       "invalid signature,line 2 is not a base64 signature," + sig + "\n"},
      {"no public key", [&] { unlink(key_path_.c_str()); },
       "failed to read public key,No such file or directory," + key_path_ + "\n"},
      {"junk for a key", [&] { write_text(key_path_, std::string("\x01\x02\x00junk", 7)); },
       "invalid public key,binary data (a zero byte)," + key_path_ + "\n"},
      // One byte over the limit is refused whole, never read up to it: a
      // file cut there would still hold a valid key or signature.
      {"a key one byte over its limit",
       [&] { write_text(key_path_, padded_to(public_key_text(key_), MINISIGN_KEY_FILE_MAX + 1)); },
       "invalid public key,file too large," + key_path_ + "\n"},
      {"a signature one byte over its limit",
       [&] { write_text(sig, padded_to(signature_text(key_, file_), MINISIGN_SIGNATURE_FILE_MAX + 1)); },
       "invalid signature,file too large," + sig + "\n"},
      {"no image", [&] { unlink(image_.c_str()); }, "failed to open rom or block,No such file or directory," + image_ + "\n"},
      {"a directory for an image", [&] { unlink(image_.c_str()); mkdir(image_.c_str(), 0700); },
       "signed image is not a regular file," + image_ + "\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil();
    const int fd_before = dup(0);
    close(fd_before);
    std::string out;
    EXPECT_EQ(check(&out), BK_FAILED) << c.name;
    EXPECT_EQ(out, c.line) << c.name;
    EXPECT_EQ(checked_.fd, -1) << c.name;
    const int fd_after = dup(0);
    close(fd_after);
    EXPECT_EQ(fd_after, fd_before) << c.name << ": a descriptor was left open";
    rmdir(image_.c_str());
  }
}

TEST_F(TrustCheck, AnImageChangedOrReplacedAfterTheCheckIsRefused) {
  const std::string line = "image changed after its signature was checked," + image_ + "\n";
  std::string out;
  // Written in place: the same inode, another size.
  ASSERT_EQ(check(&out), BK_OK);
  { std::ofstream(image_, std::ios::binary | std::ios::app) << "x"; }
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(trust_image_unchanged(checked_, image_.c_str()), BK_FAILED); }), line);
  trust_release_image(&checked_);

  // Another file renamed over the name: the descriptor still reads the
  // checked one, but the name no longer means it.
  write_bytes(image_, file_);
  ASSERT_EQ(check(&out), BK_OK);
  write_bytes(dir_.file("other"), file_);
  ASSERT_EQ(rename(dir_.file("other").c_str(), image_.c_str()), 0);
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(trust_image_unchanged(checked_, image_.c_str()), BK_FAILED); }), line);
  trust_release_image(&checked_);

  // The same size, a new modification time.
  write_bytes(image_, file_);
  ASSERT_EQ(check(&out), BK_OK);
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, image_.c_str(), times, 0), 0);
  EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(trust_image_unchanged(checked_, image_.c_str()), BK_FAILED); }), line);
}

}  // namespace
