// SPDX-License-Identifier: Apache-2.0
// -e URL as a device runs it, in dry runs (-m --geometry) against the range
// server on 127.0.0.1: what is fetched (counted in the server's log), what
// lands in the partitions, and every server fault refused or survived with
// nothing but signed bytes on flash.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/e2e/summary_text.h"
#include "tests/support/capture.h"
#include "tests/support/range_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr size_t kEraseBlock = 128 * 1024;

// Two NAND partitions of 1 MiB with 128 KiB erase blocks.
const std::vector<std::string> kGeometry = {"--geometry", "mtd1=nand:2048:64:128KiB:1MiB", "--geometry",
                                            "mtd2=nand:2048:64:128KiB:1MiB"};

class UrlInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir.file("srv"));
    std::filesystem::create_directory(dir.file("dev"));
    ASSERT_EQ(shell("minisign -G -W -p maker.pub -s maker.key"), 0);
    kernel = pattern_bytes(2 * kEraseBlock, 1);
    rootfs = pattern_bytes(4 * kEraseBlock, 2);
    // The second version: a few bytes changed in one erase block of each
    // partition, kernel's second and rootfs's third.
    kernel2 = kernel;
    rootfs2 = rootfs;
    for (size_t i = 100; i < 200; ++i) {
      kernel2[kEraseBlock + i] ^= 0xA5;
      rootfs2[2 * kEraseBlock + i] ^= 0x5A;
    }
  }

  int shell(const std::string& command) {
    return std::system(("cd '" + dir.path() + "' && { " + command + "; } >/dev/null 2>&1 </dev/null").c_str());
  }
  void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << std::string(bytes.begin(), bytes.end());
  }
  // fw.rom on the server, signed, with its chunk list.
  void publish(const std::vector<uint8_t>& k, const std::vector<uint8_t>& r, const std::string& rootfs_cypher = "none") {
    write_file("kernel.bin", k);
    write_file("rootfs.bin", r);
    const RunResult made =
        run_binary(MKROM_BIN,
                   {"-o", "srv/fw.rom", "--sign", "maker.key", "--block",
                    "file=kernel.bin,type=nand-raw,id=1,name=kernel", "--block",
                    "file=rootfs.bin,type=nand-raw,id=2,name=rootfs,cypher=" + rootfs_cypher},
                   dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // A fresh server (and log) for the run that follows.
  void serve(const std::string& fault) {
    server_ = std::make_unique<RangeServer>();
    std::string why;
    ASSERT_TRUE(server_->start(dir.file("srv"), fault, &why)) << why;
  }
  RunResult install(std::vector<std::string> extra = {}, bool with_key = true) {
    std::vector<std::string> args{"-m", "-e", server_->url("fw.rom")};
    if (with_key) args.insert(args.end(), {"--pubkey", "../maker.pub"});
    args.insert(args.end(), kGeometry.begin(), kGeometry.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return run_binary(BURNKIT_BIN, args, dir.file("dev"));
  }
  std::vector<uint8_t> partition(const std::string& name) { return read_file_bytes(dir.file("dev/" + name)); }
  // Bytes of fw.rom itself the server sent (signature and chunk list aside).
  long long image_bytes_sent() {
    std::istringstream in(server_->log());
    long long sum = 0;
    for (std::string line; std::getline(in, line);) {
      long long sent = 0;
      const char* s = std::strstr(line.c_str(), "sent=");
      const bool image = line.find("path=/fw.rom ") != std::string::npos ||
                         line.find("path=/real/fw.rom ") != std::string::npos;
      if (image && s != nullptr && std::sscanf(s, "sent=%lld", &sent) == 1) sum += sent;
    }
    return sum;
  }
  std::string image_requests() {
    std::istringstream in(server_->log());
    std::string kept;
    for (std::string line; std::getline(in, line);) {
      if (line.find("path=/fw.rom ") != std::string::npos) kept += line.substr(line.find("range=")) + "\n";
    }
    return kept;
  }

  TempDir dir;
  std::unique_ptr<RangeServer> server_;
  std::vector<uint8_t> kernel, rootfs, kernel2, rootfs2;
};

// First install, then one erase block changed in each partition, then the
// same image again: each run fetches what the partitions do not hold, and
// nothing more.
TEST_F(UrlInstall, FetchesOnlyTheChunksThePartitionsDoNotHold) {
  publish(kernel, rootfs);
  serve("none");
  const uint64_t size = std::filesystem::file_size(dir.file("srv/fw.rom"));
  const RunResult first = install();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(partition("fake-mtd1-kernel"), kernel);
  EXPECT_EQ(partition("fake-mtd2-rootfs"), rootfs);
  // The probe's two bytes, the ROM header, then every chunk.
  EXPECT_EQ(image_bytes_sent(), 2 + 128 + (long long)size);
  EXPECT_EQ(summary_time_masked(first.out),
            "download 0.8 MiB of 0.8 MiB (13 of 13 chunks), write 6 erase blocks\n"
            "changed-only: kept 0 erase blocks, rewrote 6, erased 0\n"
            "downloaded 853191 bytes in 5 requests (0 reopened), 0 chunks fetched again, 0 rebuilt from the device\n"
            "simulated (dry run): 2 blocks, 786432 bytes into fake-mtd* files in T s\n");

  publish(kernel2, rootfs2);
  const long long before = image_bytes_sent();
  const RunResult changed = install();
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(partition("fake-mtd1-kernel"), kernel2);
  EXPECT_EQ(partition("fake-mtd2-rootfs"), rootfs2);
  EXPECT_EQ(image_bytes_sent() - before, 2 + 128 + 2 * 65536);
  EXPECT_EQ(summary_time_masked(changed.out),
            // kernel's payload is off the grid: its changed chunk reaches
            // into the erase block before, which is found the same.
            "download 0.1 MiB of 0.8 MiB (2 of 13 chunks), write 3 erase blocks\n"
            "changed-only: kept 4 erase blocks, rewrote 2, erased 0\n"
            "downloaded 132295 bytes in 6 requests (0 reopened), 0 chunks fetched again, 11 rebuilt from the device\n"
            "simulated (dry run): 2 blocks, 786432 bytes into fake-mtd* files in T s\n");

  const long long again_before = image_bytes_sent();
  const RunResult again = install();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(image_bytes_sent() - again_before, 2 + 128);
  EXPECT_EQ(summary_time_masked(again.out),
            "download 0.0 MiB of 0.8 MiB (0 of 13 chunks), write 0 erase blocks\n"
            "changed-only: kept 6 erase blocks, rewrote 0, erased 0\n"
            "downloaded 1223 bytes in 4 requests (0 reopened), 0 chunks fetched again, 13 rebuilt from the device\n"
            "nothing to write (all 6 erase blocks unchanged): 2 blocks, 786432 bytes compared in T s\n");
  EXPECT_EQ(partition("fake-mtd1-kernel"), kernel2);
  EXPECT_EQ(partition("fake-mtd2-rootfs"), rootfs2);
}

// busybox's httpd, as a device's own web server: no keep-alive, no
// If-Range (a replaced file shows by its entity tag), and a range
// "bytes=0-0" answered with the whole file. A first install and a changed
// one go through all the same.
TEST_F(UrlInstall, BusyboxHttpdServesAnInstall) {
  const char* busybox = "/bin/busybox";
  if (::access(busybox, X_OK) != 0) GTEST_SKIP() << "no " << busybox;
  publish(kernel, rootfs);
  int port = 0;
  {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    ::close(s);
  }
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string where = "127.0.0.1:" + std::to_string(port);
    ::execl(busybox, "busybox", "httpd", "-f", "-p", where.c_str(), "-h", dir.file("srv").c_str(), nullptr);
    ::_exit(127);
  }
  // Serving once it accepts a connection; a generous time for a busy machine.
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (!up) ::usleep(50000);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/fw.rom";
  const auto run = [&]() {
    std::vector<std::string> args{"-m", "-e", url, "--pubkey", "../maker.pub"};
    args.insert(args.end(), kGeometry.begin(), kGeometry.end());
    return run_binary(BURNKIT_BIN, args, dir.file("dev"));
  };
  RunResult first{}, changed{};
  if (up) {
    first = run();
    publish(kernel2, rootfs2);
    changed = run();
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(up) << "busybox httpd did not listen on " << port;
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(changed.status, 0) << changed.out;
  EXPECT_NE(changed.out.find("download 0.1 MiB of 0.8 MiB (2 of 13 chunks)"), std::string::npos) << changed.out;
  EXPECT_EQ(partition("fake-mtd1-kernel"), kernel2);
  EXPECT_EQ(partition("fake-mtd2-rootfs"), rootfs2);
}

// An LZMA block cannot be rebuilt from its partition, which holds the
// decoded data: it is fetched whole every time, says so in the plan, and
// --changed-only still leaves its unchanged erase blocks alone.
TEST_F(UrlInstall, AnLzmaBlockIsFetchedWholeAndSaysSo) {
  publish(kernel, rootfs, "cypher1");
  serve("none");
  ASSERT_EQ(install().status, 0);
  const RunResult again = install();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("block 1 (rootfs): fetched whole: its partition holds the decoded data, not its stored "
                           "form\nchanged-only: kept 6 erase blocks, rewrote 0, erased 0\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(again.out.find("block 0 (kernel): fetched whole"), std::string::npos) << again.out;
  EXPECT_EQ(partition("fake-mtd2-rootfs"), rootfs);
}

// A FIFO planted where a simulation file belongs neither hangs the plan
// nor is taken for what the partition holds: its chunks are fetched.
TEST_F(UrlInstall, AFifoInPlaceOfAPartitionIsNotRead) {
  publish(kernel, rootfs);
  serve("none");
  ASSERT_EQ(::mkfifo(dir.file("dev/fake-mtd1-kernel").c_str(), 0600), 0);
  const RunResult r = install();
  EXPECT_NE(r.out.find("download 0.8 MiB of 0.8 MiB (13 of 13 chunks)"), std::string::npos) << r.out;
}

// --progress adds the downloaded bytes to the written ones; --json adds
// the plan and what came.
TEST_F(UrlInstall, ProgressAndTheDocumentCountTheDownload) {
  publish(kernel, rootfs);
  serve("none");
  const uint64_t size = std::filesystem::file_size(dir.file("srv/fw.rom"));
  const RunResult r = install({"--progress"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  unsigned long long last = 0, done = 0, total = 0, percent = 0;
  int downloads = 0, writes = 0;
  for (std::string line; std::getline(in, line);) {
    if (std::sscanf(line.c_str(), "download %llu %llu %llu", &done, &total, &percent) == 3) {
      EXPECT_GT(done, last) << line;
      EXPECT_EQ(total, size) << line;
      last = done;
      downloads++;
    }
    if (line.rfind("progress ", 0) == 0) writes++;
  }
  EXPECT_EQ(last, size);
  EXPECT_EQ(percent, 100u);
  EXPECT_GE(downloads, 1);
  EXPECT_GE(writes, 4);

  publish(kernel2, rootfs);
  const RunResult doc = install({"--json"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  EXPECT_NE(doc.out.find("\"download\":{\"planned_bytes\":65536,\"planned_chunks\":1,\"image_bytes\":" +
                         std::to_string(size) + ",\"received_bytes\":66759,\"requests\":5,\"reopens\":0}"),
            std::string::npos)
      << doc.out;
  EXPECT_EQ(doc.out.rfind("}"), doc.out.find_last_not_of("\n"));
}

// What the partitions hold after a run: the first version (installed
// before the run), or the second (the one on the server).
enum Holds { OLD, NEW };

struct FaultCase {
  const char* name;
  const char* fault;  // range_server_->py's
  // What is done to the published files before the run.
  enum Tamper { NONE, FOREIGN_CHUNK_LIST, IMAGE_BYTES_CHANGED, NO_KEY, MAX_DOWNLOAD } tamper;
  int status;
  const char* line;  // what a line of the run must say ("" for nothing in particular)
  Holds kernel, rootfs;
  bool nothing_fetched;  // not a byte of the image asked for
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class UrlFaults : public UrlInstall, public ::testing::WithParamInterface<FaultCase> {};

// Every fault starts from the first version installed and the second on
// the server (two chunks apart to fetch).
TEST_P(UrlFaults, EndsWithOnlySignedBytesOnFlash) {
  const FaultCase& c = GetParam();
  publish(kernel, rootfs);
  serve("none");
  ASSERT_EQ(install().status, 0);
  if (c.tamper == FaultCase::FOREIGN_CHUNK_LIST) {
    // The chunk list of another image beside this one's signature.
    publish(kernel, rootfs2);
    std::filesystem::copy_file(dir.file("srv/fw.rom.minisig.chunks"), dir.file("other.chunks"));
  }
  publish(kernel2, rootfs2);
  if (c.tamper == FaultCase::FOREIGN_CHUNK_LIST) {
    std::filesystem::copy_file(dir.file("other.chunks"), dir.file("srv/fw.rom.minisig.chunks"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  if (c.tamper == FaultCase::IMAGE_BYTES_CHANGED) {
    // The bytes of rootfs's changed erase block on the server differ from
    // what the chunk list vouches for.
    std::vector<uint8_t> image = read_file_bytes(dir.file("srv/fw.rom"));
    const uint64_t at = image.size() - 2 * kEraseBlock + 150;
    image[at] ^= 0xFF;
    write_file("srv/fw.rom", image);
  }
  serve(c.fault);
  std::vector<std::string> extra;
  if (c.tamper == FaultCase::MAX_DOWNLOAD) extra = {"--max-download", "64K"};
  const RunResult r = install(extra, c.tamper != FaultCase::NO_KEY);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
  EXPECT_EQ(partition("fake-mtd1-kernel"), c.kernel == NEW ? kernel2 : kernel);
  EXPECT_EQ(partition("fake-mtd2-rootfs"), c.rootfs == NEW ? rootfs2 : rootfs);
  if (c.nothing_fetched) {
    EXPECT_LE(image_bytes_sent(), 2 + 128) << server_->log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Server, UrlFaults,
    ::testing::Values(
        FaultCase{"drops", "drop:40000", FaultCase::NONE, 0, "reopening", NEW, NEW, false},
        FaultCase{"redirect", "redirect", FaultCase::NONE, 0, "", NEW, NEW, false},
        // Replaced after the probe, the ROM header and kernel's chunk: the
        // kernel is in, rootfs's chunk comes from another file and is refused.
        FaultCase{"replaced_mid_run", "replace:3", FaultCase::NONE, 1, "changed on the server", NEW, OLD, false},
        // The server pushes the whole file at the probe; burnkit reads no more of it than the probe's bytes.
        FaultCase{"no_ranges", "noranges", FaultCase::NONE, 1, "does not serve byte ranges", OLD, OLD, false},
        FaultCase{"wrong_content_range", "badrange", FaultCase::NONE, 1, "server sent", OLD, OLD, true},
        FaultCase{"error_page", "error", FaultCase::NONE, 1, "server answered 404", OLD, OLD, true},
        FaultCase{"foreign_chunk_list", "none", FaultCase::FOREIGN_CHUNK_LIST, 1, "chunk list does not match its signature", OLD, OLD, true},
        FaultCase{"image_bytes_changed", "none", FaultCase::IMAGE_BYTES_CHANGED, 1, "image changed after its signature was checked", NEW, OLD, false},
        FaultCase{"no_pubkey", "none", FaultCase::NO_KEY, 2, "--pubkey", OLD, OLD, true},
        FaultCase{"max_download", "none", FaultCase::MAX_DOWNLOAD, 1, "more than --max-download", OLD, OLD,
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A run refused before any byte of the image came still ends with one
// document that says so and carries the line that said why.
TEST_F(UrlInstall, ARefusedRunEndsWithItsDocument) {
  publish(kernel, rootfs);
  serve("error");
  const RunResult r = install({"--json"});
  EXPECT_EQ(r.status, 1) << r.out;
  const size_t open = r.out.find("{\n");
  ASSERT_NE(open, std::string::npos) << r.out;
  const std::string doc = r.out.substr(open);
  EXPECT_EQ(doc.find("\"mode\"", doc.find("\"mode\"") + 1), std::string::npos) << "one document: " << doc;
  for (const char* field : {"\"mode\": \"execute\"", "\"ok\": false", "\"dry_run\": true", "\"refused\": true",
                            "\"installed\": 0", "server answered 404"}) {
    EXPECT_NE(doc.find(field), std::string::npos) << field << " in " << doc;
  }
  EXPECT_EQ(doc.find_last_of('}'), doc.find_last_not_of('\n'));
}

// Without --pubkey nothing is asked of the server at all.
TEST_F(UrlInstall, AUrlWithoutAKeyIsRefusedBeforeAnyRequest) {
  publish(kernel, rootfs);
  serve("none");
  const RunResult r = install({}, false);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "refused: an image from a URL is installed only when signed: give --pubkey KEY\n"
            "Try 'burnkit --help' for more information.\n");
  EXPECT_EQ(server_->log(), "");
  const RunResult info = run_binary(BURNKIT_BIN, {"-i", server_->url("fw.rom"), "--pubkey", "../maker.pub"},
                                    dir.file("dev"));
  EXPECT_EQ(info.status, 2);
  EXPECT_EQ(info.out, "refused: a URL is installed with -e only\nTry 'burnkit --help' for more information.\n");
  const RunResult slot = run_binary(
      BURNKIT_BIN, {"-e", server_->url("fw.rom"), "--pubkey", "../maker.pub", "--slot", "a"}, dir.file("dev"));
  EXPECT_EQ(slot.status, 2);
  EXPECT_EQ(slot.out,
            "refused: --slot with a URL: fetch the image and install it into the slot from a file\n"
            "Try 'burnkit --help' for more information.\n");
}

}  // namespace
