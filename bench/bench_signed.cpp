// SPDX-License-Identifier: Apache-2.0
// What the signature check costs an installation, in time and in memory.
//
// BM_SignedInstallOverUnsigned: install_image of an image with one 8 MiB
// nand-raw block onto the emulated 2048/64 chip, given a program time of
// 100 ns per byte (10 MB/s, a small NAND chip), three ways in turn in every
// iteration (their order reversed every other one): unsigned; signed with the chunk list that mkrom --sign writes
// (the comment and the list checked, then each chunk as it is read: one
// pass); signed by a plain minisign signature (the image hashed and its
// chunk digests recorded first, then each chunk compared as it is read:
// two passes). Counters: seconds of each, ratio = one pass / unsigned
// (target: at most 1.05), two_pass_ratio = two passes / unsigned.
//
// BM_PeakAllocation1GiB: the same three over a 1 GiB image (a hole on
// disk) onto a discarding chip, counting every allocation of the process.
// Counters: the peak bytes allocated by each, the chunk digests' size, and
// difference = one pass - unsigned (target: at most 1 MiB + the digests).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "bench/signed_fixture.h"
#include "flash/install_plan.h"
#include "common/unique_fd.h"
#include "flash/install_image.h"
#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/image_builder.h"
#include "trust/companion.h"
#include "trust/sign_image.h"
#include "trust/verified_reader.h"
#include "trust/verify_image.h"
#include "tests/support/image_file.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;

template <typename F>
double seconds(F fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

enum class Check { kUnsigned, kOnePass, kTwoPasses };

// One installation as the entry runs it: the check, the verified reader
// over the checked descriptor, install_image.
int install(const SignedImage& s, Check check, const InstallPlan& settings) {
  if (check == Check::kUnsigned) {
    return on_image_file(s.path, [&](ImageReader& r) { return install_image(s.path.c_str(), r, settings); });
  }
  TrustedImage checked;
  const char* sig = check == Check::kOnePass ? nullptr : s.plain_sig.c_str();
  std::fflush(stdout);
  if (trust_check_image({s.path.c_str(), s.key.c_str(), sig, 0}, &checked) != BK_OK) return BK_FAILED;
  int result = BK_FAILED;
  {
    VerifiedReader verified(checked.fd, false, &checked.digests);
    if (verified.ready()) result = install_image(s.path.c_str(), verified, settings);
  }
  trust_release_image(&checked);
  return result;
}

std::string bench_path(const char* name) { return "/tmp/burnkit-bench-" + std::to_string(::getpid()) + "-" + name; }

void remove_signed(const SignedImage& s) {
  for (const std::string& f : {s.path, s.key, s.plain_sig, s.path + ".minisig",
                               s.path + ".minisig" + TRUST_COMPANION_SUFFIX}) {
    ::unlink(f.c_str());
  }
}

void BM_SignedInstallOverUnsigned(benchmark::State& state) {
  constexpr uint32_t kPayload = 8 * kMiB;
  const std::string path = bench_path("signed.rom");
  if (!rom_write_file(path, rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs",
                                                                     pattern_bytes(kPayload, 5))}))) {
    state.SkipWithError("cannot write the image");
    return;
  }
  const SignedImage s = sign_image(path);
  InstallPlan settings;
  const std::vector<uint8_t> payload = pattern_bytes(kPayload, 5);
  const std::vector<uint8_t> head(payload.begin(), payload.begin() + 4096);
  double plain = 0, one = 0, two = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    const bool forward = iteration++ % 2 == 0;
    for (Check c : forward ? std::vector<Check>{Check::kUnsigned, Check::kOnePass, Check::kTwoPasses}
                           : std::vector<Check>{Check::kTwoPasses, Check::kOnePass, Check::kUnsigned}) {
      emu_reset();
      EmuPartition& p = emu_add_partition(3, emu_nand_2048(32 * kMiB));
      p.record_history = false;
      p.program_ns_per_byte = 100;  // 10 MB/s
      const double t = seconds([&] {
        if (install(s, c, settings) != BK_OK) state.SkipWithError("installation failed");
      });
      if (p.bytes(0, 4096) != head || p.bytes(kPayload - 4096, 4096) != std::vector<uint8_t>(payload.end() - 4096, payload.end())) {
        state.SkipWithError("wrong data");
      }
      (c == Check::kUnsigned ? plain : c == Check::kOnePass ? one : two) += t;
    }
  }
  emu_reset();
  remove_signed(s);
  const double n = double(state.iterations());
  state.counters["peer_unsigned_s"] = plain / n;
  state.counters["ours_one_pass_s"] = one / n;
  state.counters["ours_two_pass_s"] = two / n;
  state.counters["ratio"] = one / plain;
  state.counters["two_pass_ratio"] = two / plain;
}
BENCHMARK(BM_SignedInstallOverUnsigned)->Unit(benchmark::kSecond)->Iterations(2);

// A ROM image of one block whose 1 GiB payload is a hole: no disk, and
// reading a hole costs what reading cached data does.
std::string sparse_image(const std::string& path, uint32_t length) {
  std::vector<uint8_t> head = rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "big", {})});
  BlockHeader h{};
  format_decode_block_header(head.data() + ROM_HEADER_SIZE, &h);
  h.length = length;
  h.total = ROM_HEADER_SIZE + (length + 15) / 16 * 16;
  uint8_t sealed[ROM_HEADER_SIZE];
  format_seal_block_header(&h, sealed);
  std::copy(sealed, sealed + ROM_HEADER_SIZE, head.begin() + ROM_HEADER_SIZE);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (::write(fd.get(), head.data(), head.size()) != ssize_t(head.size()) ||
      ::ftruncate(fd.get(), off_t(ROM_HEADER_SIZE) + h.total) != 0) {
    return {};
  }
  return path;
}

void BM_PeakAllocation1GiB(benchmark::State& state) {
  constexpr uint32_t kPayload = 1024 * kMiB;
  const std::string path = sparse_image(bench_path("big.rom"), kPayload);
  if (path.empty()) {
    state.SkipWithError("cannot write the image");
    return;
  }
  const SignedImage s = sign_image(path);
  InstallPlan settings;
  int64_t peak[3] = {0, 0, 0};
  for (auto _ : state) {
    for (Check c : {Check::kUnsigned, Check::kOnePass, Check::kTwoPasses}) {
      emu_reset();
      EmuPartition& p = emu_add_partition(3, emu_nand_2048(kPayload + 8 * 128 * 1024), false);
      p.record_history = false;
      const int64_t bytes = peak_allocation([&] {
        if (install(s, c, settings) != BK_OK) state.SkipWithError("installation failed");
      });
      peak[int(c)] = std::max(peak[int(c)], bytes);
    }
  }
  emu_reset();
  remove_signed(s);
  const double digests = double(trust_chunk_count(uint64_t(ROM_HEADER_SIZE) * 2 + kPayload) * TRUST_CHUNK_DIGEST_BYTES);
  state.counters["peer_unsigned_peak"] = double(peak[0]);
  state.counters["ours_one_pass_peak"] = double(peak[1]);
  state.counters["ours_two_pass_peak"] = double(peak[2]);
  state.counters["digests"] = digests;
  state.counters["difference"] = double(peak[1] - peak[0]);
  state.counters["two_pass_difference"] = double(peak[2] - peak[0]);
  state.counters["limit_difference"] = double(kMiB) + digests;
}
BENCHMARK(BM_PeakAllocation1GiB)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
