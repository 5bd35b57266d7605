// SPDX-License-Identifier: Apache-2.0
// Signed images as a maker and a user handle them: keys and signatures made
// by the real minisign tool, checked by burnkit --pubkey; signatures made by
// mkrom --sign, checked by minisign -V; and every mode refusing to act on an
// image whose signature fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/run_binary.h"

namespace {

class SignedImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key pair without a password, and a second one that is not the
    // maker's.
    ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
    ASSERT_EQ(shell("minisign -G -W -p other.pub -s other.key"), 0);
    write_file("kernel.bin", pattern_bytes(5000, 1));
    write_file("rootfs.bin", pattern_bytes(9000, 2));
    RunResult r = mkrom({"-o", "image.rom", "--block", "file=kernel.bin,type=nand-raw,id=97,name=kernel",
                         "--block", "file=rootfs.bin,type=nand-raw,id=98,name=rootfs"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // A host command in the test directory (minisign runs on the host even
  // when burnkit is a device binary under an emulator).
  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }
  RunResult burnkit(const std::vector<std::string>& args) { return run_binary(BURNKIT_BIN, args, dir.path()); }
  RunResult mkrom(const std::vector<std::string>& args) { return run_binary(MKROM_BIN, args, dir.path()); }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
};

TEST_F(SignedImage, SignaturesOfMinisignInBothKindsLetEveryModeRun) {
  ASSERT_EQ(shell("minisign -S -s maker.key -m image.rom"), 0);
  ASSERT_EQ(shell("minisign -S -l -s maker.key -m image.rom -x legacy.minisig"), 0);
  const RunResult plain = burnkit({"-i", "image.rom"});
  ASSERT_EQ(plain.status, 0);

  for (const char* sig : {"image.rom.minisig", "legacy.minisig"}) {
    RunResult r = burnkit({"-i", "image.rom", "--pubkey", "maker.pub", "--signature", sig});
    EXPECT_EQ(r.status, 0) << sig << r.out;
    EXPECT_EQ(r.out, plain.out) << sig;
  }
  // -V names the key and shows the trusted comment minisign wrote.
  std::ifstream sig_file(dir.file("image.rom.minisig"));
  std::string line, comment;
  while (std::getline(sig_file, line)) {
    if (line.rfind("trusted comment: ", 0) == 0) comment = line.substr(17);
  }
  std::ifstream pub_file(dir.file("maker.pub"));
  std::getline(pub_file, line);
  const std::string key_id = line.substr(line.rfind(' ') + 1);  // minisign drops leading zeros
  RunResult r = burnkit({"-V", "-I", "image.rom", "--pubkey", "maker.pub"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("signature ok,key " + key_id + ",image.rom.minisig\ntrusted comment:" + comment +
                            "\nshow info:image.rom\n",
                        0),
            0u)
      << r.out;

  r = burnkit({"-x", "image.rom", "--pubkey", "maker.pub"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("1-98-nand-raw-rootfs")), pattern_bytes(9000, 2));
}

TEST_F(SignedImage, AFailedSignatureLeavesEveryModeUndone) {
  ASSERT_EQ(shell("minisign -S -s maker.key -m image.rom"), 0);
  ASSERT_EQ(shell("cp image.rom tampered.rom && printf x | dd of=tampered.rom bs=1 seek=400 conv=notrunc && "
                  "cp image.rom.minisig tampered.rom.minisig"),
            0);
  ASSERT_EQ(shell("cp image.rom appended.rom && tail -c 5120 image.rom >> appended.rom && "
                  "cp image.rom.minisig appended.rom.minisig"),
            0);
  const std::vector<std::string> before = entries();
  struct Case {
    const char* image;
    const char* key;
    std::string line;
  } cases[] = {
      {"tampered.rom", "maker.pub", "signature does not match image,tampered.rom.minisig\n"},
      {"appended.rom", "maker.pub", "signature does not match image,appended.rom.minisig\n"},
      {"image.rom", "other.pub", ""},  // the key ids differ: checked below
      {"kernel.bin", "maker.pub", "failed to read signature,No such file or directory,kernel.bin.minisig\n"},
  };
  for (const Case& c : cases) {
    for (std::vector<std::string> mode : {std::vector<std::string>{"-I"}, {"-i"}, {"-x"}, {"-m", "-e"}}) {
      std::vector<std::string> args = mode;
      args.insert(args.end(), {c.image, "--pubkey", c.key});
      RunResult r = burnkit(args);
      EXPECT_EQ(r.status, 1) << c.image << " " << mode[0];
      if (c.line.empty()) {
        EXPECT_EQ(r.out.rfind("signature made with another key,", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      } else {
        EXPECT_EQ(r.out, c.line) << c.image << " " << mode[0];
      }
      // Nothing extracted, no simulation file, nothing else.
      EXPECT_EQ(entries(), before) << c.image << " " << mode[0];
    }
  }
  RunResult r = burnkit({"-I", "image.rom", "--signature", "image.rom.minisig"});
  EXPECT_EQ(r.status, 2);  // a refused command line
  EXPECT_EQ(r.out, "--signature needs --pubkey\nTry 'burnkit --help' for more information.\n");
}

TEST_F(SignedImage, MkromSignsWhatMinisignVerifies) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  RunResult r = mkrom({"-o", "signed.rom", "--sign", "maker.key", "--block",
                       "file=kernel.bin,type=nand-raw,id=97,name=kernel"});
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shell("minisign -V -p maker.pub -m signed.rom"), 0);
  EXPECT_NE(shell("minisign -V -p other.pub -m signed.rom"), 0);
  std::ifstream sig(dir.file("signed.rom.minisig"));
  std::string lines[4];
  for (std::string& l : lines) std::getline(sig, l);
  EXPECT_EQ(lines[0], "untrusted comment: signature from minisign secret key");
  EXPECT_EQ(lines[2], "trusted comment: timestamp:1700000000\tfile:signed.rom\thashed");
  r = burnkit({"-i", "signed.rom", "--pubkey", "maker.pub"});
  EXPECT_EQ(r.status, 0) << r.out;

  // A key with a password is refused before anything is written.
  ASSERT_EQ(shell("printf 'pw\\npw\\n' | minisign -G -p locked.pub -s locked.key"), 0);
  const std::vector<std::string> before = entries();
  r = mkrom({"-o", "locked.rom", "--sign", "locked.key", "--block", "file=kernel.bin,type=nand-raw,id=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "mkrom: --sign: secret key \"locked.key\" refused: the key is protected by a password (remove it with "
            "minisign -C -W, or make one with minisign -G -W)\n");
  EXPECT_EQ(entries(), before);
  r = mkrom({"-o", "none.rom", "--sign", "missing.key", "--block", "file=kernel.bin,type=nand-raw,id=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mkrom: --sign: cannot read secret key \"missing.key\": No such file or directory\n");
}

// The forms in which a command line used to drop the signature check of a
// tampered image without a word: every one is refused before anything
// acts, as a refused command line (status 2), with or without
// POSIXLY_CORRECT; and
// a word before --pubkey no longer hides it from the reading.
TEST_F(SignedImage, ACheckThatWasAskedForIsNeverDropped) {
  ASSERT_EQ(shell("minisign -S -s maker.key -m image.rom"), 0);
  ASSERT_EQ(shell("cp image.rom tampered.rom && printf x | dd of=tampered.rom bs=1 seek=400 conv=notrunc && "
                  "cp image.rom.minisig tampered.rom.minisig"),
            0);
  const std::vector<std::string> before = entries();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status = 2;
  } const cases[] = {
      {{"-m", "-e", "tampered.rom", "-v", "--pubkey", "maker.pub"},
       "refused: '--pubkey' names the option --pubkey but is the argument of -v\n"},
      {{"-m", "-e", "tampered.rom", "-y", "--pubkey", "maker.pub"},
       "refused: '--pubkey' names the option --pubkey but is the argument of -y\n"},
      {{"-m", "-e", "tampered.rom", "--", "--pubkey", "maker.pub"},
       "refused: '--pubkey' names the option --pubkey but is a word after --\n"},
      {{"-m", "word", "-e", "tampered.rom", "--pubkey", "maker.pub"},
       "signature does not match image,tampered.rom.minisig\n", 1},
  };
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  for (const char* posixly_correct : {static_cast<const char*>(nullptr), "1"}) {
    if (posixly_correct) setenv("POSIXLY_CORRECT", posixly_correct, 1);
    for (const Case& c : cases) {
      RunResult r = burnkit(c.args);
      EXPECT_EQ(r.status, c.status) << c.args[3] << (posixly_correct != nullptr);
      EXPECT_EQ(r.out, c.status == 2 ? c.out + try_help : c.out) << (posixly_correct != nullptr);
      EXPECT_EQ(entries(), before);  // no simulation file, nothing written
    }
    unsetenv("POSIXLY_CORRECT");
  }
}

}  // namespace
