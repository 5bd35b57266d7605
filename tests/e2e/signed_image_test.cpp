// SPDX-License-Identifier: Apache-2.0
// Signed images as a maker and a user handle them: keys and signatures made
// by the real minisign tool, checked by burnkit --pubkey; signatures made by
// mkrom --sign, checked by minisign -V; and every mode refusing to act on an
// image whose signature fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/capture.h"
#include "trust/companion.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/run_binary.h"
#include "tests/e2e/running_binary.h"
#include "tests/e2e/summary_text.h"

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
    for (std::vector<std::string> mode :
         {std::vector<std::string>{"-I"}, {"-i"}, {"-x"}, {"-m", "-e"}, {"--check"}}) {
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
  // --check passes the image whose signature holds, and only that one.
  RunResult r = burnkit({"--check", "image.rom", "--pubkey", "maker.pub"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "image.rom: 2 blocks, no problem found\n");
  r = burnkit({"-I", "image.rom", "--signature", "image.rom.minisig"});
  EXPECT_EQ(r.status, 2);  // a refused command line
  EXPECT_EQ(r.out, "--signature needs --pubkey\nTry 'burnkit --help' for more information.\n");
}

TEST_F(SignedImage, MkromSignsWhatMinisignVerifies) {
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  RunResult r = mkrom({"-o", "signed.rom", "--sign", "maker.key", "--block",
                       "file=kernel.bin,type=nand-raw,id=97,name=kernel"});
  unsetenv("SOURCE_DATE_EPOCH");
  ASSERT_EQ(r.status, 0) << r.err;
  // The summary names the key as minisign does (the last word of the
  // public key's comment line).
  std::ifstream pub(dir.file("maker.pub"));
  std::string comment;
  std::getline(pub, comment);
  const std::string key_id = comment.substr(comment.rfind(' ') + 1);
  EXPECT_EQ(r.out.substr(r.out.find(", signed with ")), ", signed with " + key_id + "\n") << r.out;
  EXPECT_EQ(shell("minisign -V -p maker.pub -m signed.rom"), 0);
  EXPECT_NE(shell("minisign -V -p other.pub -m signed.rom"), 0);
  std::ifstream sig(dir.file("signed.rom.minisig"));
  std::string lines[4];
  for (std::string& l : lines) std::getline(sig, l);
  EXPECT_EQ(lines[0], "untrusted comment: signature from minisign secret key");
  // The comment minisign writes, and the digest of the chunk list beside.
  const std::string comment_start = "trusted comment: timestamp:1700000000\tfile:signed.rom\thashed\tchunks:";
  EXPECT_EQ(lines[2].substr(0, comment_start.size()), comment_start);
  EXPECT_EQ(lines[2].size(), comment_start.size() + 64);
  EXPECT_TRUE(std::filesystem::exists(dir.file("signed.rom.minisig.chunks")));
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

// A chunk damaged after signing: --check says that the signature does not
// vouch for the block's payload, and where, not just the errno of a read.
TEST_F(SignedImage, CheckNamesTheChunkTheSignatureDoesNotVouchFor) {
  std::vector<uint8_t> big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
  write_file("big.bin", big);
  ASSERT_EQ(mkrom({"-q", "-o", "signed.rom", "--sign", "maker.key", "--block",
                   "file=big.bin,type=nand-raw,id=1,name=kernel"})
                .status,
            0);
  ASSERT_EQ(shell("printf x | dd of=signed.rom bs=1 seek=150000 conv=notrunc 2>/dev/null"), 0);
  const RunResult r = burnkit({"--check", "signed.rom", "--pubkey", "maker.pub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "block 0 (kernel): its payload differs from what the signature vouches for (chunk at byte 131072): "
            "the image was changed or damaged after it was signed\n");
}

// The forms in which a command line used to drop the signature check of a
// tampered image without a word: every one is refused before anything
// acts, as a refused command line (status 2), with or without
// POSIXLY_CORRECT. A word that is no option no longer ends the reading
// before --pubkey either: it is a second image, which -e refuses.
// A signed image has its flash payloads on the 64 KiB grid of its chunk
// list by default, so that an erase block changed between two releases
// changes only the chunks it lies in: two for a 128 KiB erase block. Packed,
// it changes three, and a fourth where the payload shares its first chunk
// with its header, whose verify value changed too; aligned, the header
// lies in the chunk before the payload.
TEST_F(SignedImage, MkromSignsWithPayloadsOnTheChunkGrid) {
  std::vector<uint8_t> kernel = pattern_bytes(1 << 20, 3);
  write_file("k1", kernel);
  for (size_t i = 3 * 131072; i < 4 * 131072; ++i) kernel[i] ^= 0xA5;  // erase block 3
  write_file("k2", kernel);
  // Differing chunks of the second block's payload between two images.
  auto changed_chunks = [&](const std::vector<std::string>& extra) {
    for (const char* k : {"k1", "k2"}) {
      std::vector<std::string> args = {"-o", std::string(k) + ".rom", "--sign", "maker.key", "--block",
                                       "file=kernel.bin,type=nand-raw,id=1", "--block",
                                       std::string("file=") + k + ",type=nand-raw,id=2"};
      args.insert(args.end(), extra.begin(), extra.end());
      RunResult r = mkrom(args);
      EXPECT_EQ(r.status, 0) << r.err;
    }
    Companion c[2];
    for (int i = 0; i < 2; ++i) {
      const std::vector<uint8_t> bytes = read_file_bytes(dir.file(i == 0 ? "k1.rom.minisig.chunks" : "k2.rom.minisig.chunks"));
      EXPECT_EQ(trust_parse_companion(bytes.data(), bytes.size(), &c[i]), nullptr);
    }
    EXPECT_EQ(c[0].headers.size(), 2u);
    if (c[0].headers.size() != 2) return uint64_t(0);
    const uint64_t payload = c[0].headers[1].position + 128, end = payload + kernel.size();
    uint64_t n = 0;
    for (uint64_t chunk = payload / 65536; chunk * 65536 < end; ++chunk)
      n += std::memcmp(&c[0].chunks.digests[chunk * 32], &c[1].chunks.digests[chunk * 32], 32) != 0;
    return n;
  };
  EXPECT_EQ(changed_chunks({}), 2u);
  EXPECT_EQ(changed_chunks({"--no-align-chunks"}), 4u);
  // The aligned image is checked and installed as any signed one.
  RunResult r = mkrom({"-o", "k.rom", "--sign", "maker.key", "--block", "file=kernel.bin,type=nand-raw,id=1",
                       "--block", "file=k2,type=nand-raw,id=2"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = burnkit({"-e", "k.rom", "--pubkey", "maker.pub", "-m", "--geometry", "mtd1=nand:2048:64:128KiB:1MiB",
               "--geometry", "mtd2=nand:2048:64:128KiB:2MiB"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::vector<uint8_t> installed = read_file_bytes(dir.file("fake-mtd2-k2"));
  ASSERT_GE(installed.size(), kernel.size());
  EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), installed.begin()));
}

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
       "refused: 'word' is a second image; only --check takes several\n"},
      {{"--check", "tampered.rom", "--pubkey", "maker.pub"}, "signature does not match image,tampered.rom.minisig\n", 1},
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

// mkrom --sign writes the chunk list beside the signature; with it a signed
// image is checked chunk by chunk as it is read, from a file or from a
// pipe, in one pass. What reaches the partitions is byte for byte the
// image's; a tampered stream writes nothing of its tampered chunk and names
// the partition it left incomplete; a chunk list that is not the signed one
// is refused before anything is read.
class SignedStream : public SignedImage {
 protected:
  void SetUp() override {
    SignedImage::SetUp();
    // 300 KiB and 200 KiB: several chunks each, block 1 starting inside one.
    write_file("kernel.bin", pattern_bytes(300000, 3));
    write_file("rootfs.bin", pattern_bytes(200000, 4));
    RunResult r = mkrom({"-o", "signed.rom", "--sign", "maker.key", "--block",
                         "file=kernel.bin,type=nand-raw,id=2,name=kernel", "--block",
                         "file=rootfs.bin,type=nand-raw,id=3,name=rootfs"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(shell("minisign -V -p maker.pub -m signed.rom"), 0);
  }
  // -m against described partitions, from the named image or from standard
  // input fed by the shell.
  RunResult install(const std::string& image_words, const std::string& input = "") {
#ifdef BURNKIT_TARGET_EMULATOR
    const std::string emulator = BURNKIT_TARGET_EMULATOR " ";
#else
    const std::string emulator;
#endif
    // The dry run's partitions for -e; the other modes refuse them.
    const std::string dry_run = image_words.rfind("-e ", 0) == 0
                                    ? "-m --geometry mtd2=nand:2048:64:128KiB:1MiB --geometry mtd3=nand:2048:64:128KiB:1MiB "
                                    : "";
    const std::string command = (input.empty() ? "" : "cat '" + input + "' | ") + emulator + "'" + BURNKIT_BIN +
                                "' " + dry_run + image_words + " > out.txt; echo $? > status.txt";
    std::system(("cd '" + dir.path() + "' && { " + command + "; } 2>/dev/null").c_str());
    RunResult r{};
    const std::vector<uint8_t> out = read_file_bytes(dir.file("out.txt"));
    r.out.assign(out.begin(), out.end());
    const std::vector<uint8_t> status = read_file_bytes(dir.file("status.txt"));
    r.status = std::stoi(std::string(status.begin(), status.end()));
    std::filesystem::remove(dir.file("out.txt"));
    std::filesystem::remove(dir.file("status.txt"));
    return r;
  }
  std::vector<uint8_t> prefix(const std::string& name, size_t n) {
    std::vector<uint8_t> bytes = read_file_bytes(dir.file(name));
    if (bytes.size() > n) bytes.resize(n);
    return bytes;
  }
  void remove_fakes() {
    for (const char* f : {"fake-mtd2-kernel", "fake-mtd3-rootfs"}) std::filesystem::remove(dir.file(f));
  }
};

TEST_F(SignedStream, ASignedStreamInstallsByteForByte) {
  for (const std::string& words :
       {std::string("-e signed.rom --pubkey maker.pub"), std::string("-e - --pubkey maker.pub --signature signed.rom.minisig"),
        std::string("-e -")}) {
    SCOPED_TRACE(words);
    remove_fakes();
    const RunResult r = install(words, words.find(" - ") != std::string::npos || words == "-e -" ? "signed.rom" : "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(summary_time_masked(r.out), simulated_line(2, 500000));
    EXPECT_EQ(prefix("fake-mtd2-kernel", 300000), pattern_bytes(300000, 3));
    EXPECT_EQ(prefix("fake-mtd3-rootfs", 200000), pattern_bytes(200000, 4));
  }
  // Show info and extraction read a stream too.
  RunResult r = install("-x - --pubkey maker.pub --signature signed.rom.minisig", "signed.rom");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file_bytes(dir.file("1-3-nand-raw-rootfs")), pattern_bytes(200000, 4));
}

// The chunk list carries every block header: a signed stream gets the
// pre-flight over the whole image before its first byte is written, as a
// file does. The same stream unsigned can only be checked as it comes.
TEST_F(SignedStream, ASignedStreamIsCheckedWholeBeforeTheFirstWrite) {
  RunResult made = mkrom({"-o", "misplaced.rom", "--sign", "maker.key", "--block",
                          "file=kernel.bin,type=nand-raw,id=2,name=kernel", "--block",
                          "file=rootfs.bin,type=nand-raw,id=5,name=rootfs"});
  ASSERT_EQ(made.status, 0) << made.err;
  remove_fakes();
  RunResult r = install("-e - --pubkey maker.pub --signature misplaced.rom.minisig", "misplaced.rom");
  const std::string refused = "block 1 not installed: cannot open /dev/mtd5,No such file or directory\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out), refused + kRefusedLine + "mtd2 kernel: untouched; mtd5 rootfs: untouched\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-kernel")));
  r = install("-e -", "misplaced.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out),
            refused + simulated_line(1, 300000) + "not installed: block 1 and every block after it\n" +
                "mtd2 kernel: new; mtd5 rootfs: untouched\n");
  EXPECT_EQ(prefix("fake-mtd2-kernel", 300000), pattern_bytes(300000, 3));
}

TEST_F(SignedStream, ATamperedStreamWritesNothingOfTheTamperedChunk) {
  // Byte 400 000 lies in chunk 6 (from 393 216), inside block 1's payload
  // (from 300 384): block 0 is complete, block 1 is left incomplete.
  ASSERT_EQ(shell("cp signed.rom tampered.rom && printf x | dd of=tampered.rom bs=1 seek=400000 conv=notrunc"), 0);
  remove_fakes();
  RunResult r = install("-e - --pubkey maker.pub --signature signed.rom.minisig", "tampered.rom");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out),
            "image changed after its signature was checked,-: chunk at byte 393216 differs, block 1 left mtd3 "
            "incomplete\n" +
                simulated_line(1, 300000) +
                "failed: block 1 (rootfs) on fake-mtd3-rootfs: image changed while it was read\n"
                "not installed: block 1 and every block after it\n"
                "mtd2 kernel: new; mtd3 rootfs: erased, partly written\n");
  EXPECT_EQ(prefix("fake-mtd2-kernel", 300000), pattern_bytes(300000, 3));
  // Of block 1, at most what lies before the tampered chunk, all of it the
  // signed bytes: nothing of chunk 6 or after.
  const std::vector<uint8_t> rootfs = read_file_bytes(dir.file("fake-mtd3-rootfs"));
  std::vector<uint8_t> expected = pattern_bytes(200000, 4);
  ASSERT_LE(rootfs.size(), size_t(393216 - 300384));
  EXPECT_EQ(rootfs, std::vector<uint8_t>(expected.begin(), expected.begin() + rootfs.size()));

  // The same image in a file is read whole before anything is erased: it
  // was damaged before the run, and nothing is written.
  remove_fakes();
  r = install("-e tampered.rom --pubkey maker.pub --signature signed.rom.minisig", "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary_time_masked(r.out),
            "image does not match its signature,tampered.rom: chunk at byte 393216 differs, nothing erased\n" +
                std::string(kRefusedLine) + "mtd2 kernel: untouched; mtd3 rootfs: untouched\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-kernel")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd3-rootfs")));
}

// kill PID (SIGTERM) during a signed install from a pipe: the run stops at
// a chunk boundary with its line and status 1, and ends although its input
// is still open and holds more: the thread that reads the chunks ahead ends
// with the run (its own test is tests/trust/chunk_ahead_test.cpp). The
// first MiB is fed before the signal, the second after it; the rest is
// held back.
TEST_F(SignedStream, AStoppedSignedStreamEndsWithoutReadingTheRestOfItsInput) {
  const std::vector<uint8_t> payload = pattern_bytes(4 << 20, 5);
  write_file("big.bin", payload);
  const RunResult made = mkrom({"-o", "big.rom", "--sign", "maker.key", "--block",
                                "file=big.bin,type=nand-raw,id=2,name=kernel"});
  ASSERT_EQ(made.status, 0) << made.err;
  RunningBinary run;
  ASSERT_TRUE(start_binary(BURNKIT_BIN,
                           {"-m", "--geometry", "mtd2=nand:2048:64:128KiB:8MiB", "--progress", "-e", "-", "--pubkey",
                            "maker.pub", "--signature", "big.rom.minisig"},
                           dir.path(), &run));
  Feeder feed(run.in, read_file_bytes(dir.file("big.rom")));
  feed.allow(1 << 20);
  ASSERT_TRUE(wait_for_line(&run, progress_of_block0_past(256 << 10), 60)) << run.printed;
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  // More than the chunk being written and the chunks read ahead of it.
  feed.allow(2 << 20);
  const RunResult r = finish_binary(&run, 60);
  EXPECT_EQ(r.status, 1) << (r.status == 128 + SIGKILL ? "still running after 60 s: " : "") << r.out << r.err;
  EXPECT_EQ(summary_time_masked(without_progress_lines(r.out)),
            "stopped by SIGTERM at a chunk boundary of block 0 (fake-mtd2-kernel): run the installation again\n"
            "failed: block 0 (kernel) on fake-mtd2-kernel: stopped on request\n"
            "not installed: block 0 and every block after it\n"
            "mtd2 kernel: erased, partly written\n");
  const std::vector<uint8_t> written = read_file_bytes(dir.file("fake-mtd2-kernel"));
  EXPECT_GE(written.size(), size_t(256 << 10));
  EXPECT_TRUE(std::equal(written.begin(), written.end(), payload.begin()));
}

TEST_F(SignedStream, AChunkListThatIsNotTheSignedOneIsRefusedBeforeAnythingIsRead) {
  const std::vector<uint8_t> good = read_file_bytes(dir.file("signed.rom.minisig.chunks"));
  std::vector<uint8_t> flipped = good;
  flipped[40] ^= 1;  // inside the first chunk's digest
  struct Case {
    const char* name;
    std::vector<uint8_t> chunks;  // empty: no chunk list at all
    std::string words, input, line;
  } const cases[] = {
      {"a digest flipped", flipped, "-e signed.rom --pubkey maker.pub", "",
       "chunk list does not match its signature,signed.rom.minisig.chunks\n"},
      {"a stream without its chunk list", {}, "-e - --pubkey maker.pub --signature signed.rom.minisig", "signed.rom",
       "a signed image read from standard input needs the chunk list that mkrom --sign writes beside its "
       "signature,signed.rom.minisig\n"},
      {"a stream without --signature", good, "-e - --pubkey maker.pub", "signed.rom",
       "a signed image read from standard input needs --signature FILE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove_fakes();
    std::filesystem::remove(dir.file("signed.rom.minisig.chunks"));
    if (!c.chunks.empty()) write_file("signed.rom.minisig.chunks", c.chunks);
    const RunResult r = install(c.words, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.line);
    EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-kernel")));
  }
  // A directory in its place is no chunk list: refused with a line that
  // says so (no error number was set for a "%m" to show).
  std::filesystem::remove(dir.file("signed.rom.minisig.chunks"));
  std::filesystem::create_directory(dir.file("signed.rom.minisig.chunks"));
  remove_fakes();
  RunResult refused = install("-e signed.rom --pubkey maker.pub");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "chunk list is not a regular file,signed.rom.minisig.chunks\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("fake-mtd2-kernel")));
  std::filesystem::remove(dir.file("signed.rom.minisig.chunks"));
  // A file whose chunk list is missing is checked in two passes, as an image
  // signed by minisign itself.
  std::filesystem::remove(dir.file("signed.rom.minisig.chunks"));
  remove_fakes();
  const RunResult r = install("-e signed.rom --pubkey maker.pub");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(prefix("fake-mtd3-rootfs", 200000), pattern_bytes(200000, 4));
}

}  // namespace
