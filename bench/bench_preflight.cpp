// SPDX-License-Identifier: Apache-2.0
// What reading the whole image file before the first erase costs an
// installation.
//
// BM_WholeReadUnsigned, BM_WholeReadSigned: install_image of an image with
// one 64 MiB nand-raw block onto an emulated 2048/64 partition of 520 erase
// blocks with a usual NAND's costs (EMU_NAND_COSTS: 2 ms an erase block,
// 200 us a page program, 25 us a page read) added to the measured time:
// ours as the entry runs it (the pre-flight reads every byte once, a signed
// image's through its chunk list, then the installation reads them again),
// peer with the pre-flight of the block headers alone, as it was before
// the whole read (the installation's read is then the only one). Signed:
// both sides check the signature and read through the verified source.
// Ours and peer alternate, their order reversed every other pair. Aim:
// ratio at most 1.05.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/signed_fixture.h"
#include "common/image_reader.h"
#include "flash/install_image.h"
#include "flash/install_plan.h"
#include "flash/preflight.h"
#include "format/format.h"
#include "rom/walk.h"
#include "tests/support/capture.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/image_file.h"
#include "tests/support/image_builder.h"
#include "trust/verified_reader.h"
#include "trust/verify_image.h"

namespace {

constexpr uint32_t kNandBlock = 128 * EMU_KIB;
constexpr uint32_t kPayload = 64 * EMU_MIB;

// The pre-flight over the block headers alone: the walk, the partitions,
// the verdicts and the locks, with no read of the payloads.
int prepare_headers_only(const char* path, ImageReader& image, const InstallPlan& plan, PreparedInstall* prepared) {
  RomWalk walk;
  RomHeader rom{};
  if (rom_walk_open(&walk, path, &rom, image) != BK_OK) return BK_FAILED;
  if (preflight_gather_file(&walk, plan.option_flags, &prepared->blocks) != BK_OK) return BK_FAILED;
  preflight_probe_partitions(&prepared->blocks, plan);
  if (preflight_check(&prepared->blocks, plan, path, true) < 0) return BK_FAILED;
  if (prepared->lock.take(prepared->blocks, plan) != BK_OK) return BK_FAILED;
  prepared->ready = true;
  return BK_OK;
}

// One installation with the headers-only pre-flight, or (whole) with
// install_image's own.
int install_with(const char* path, ImageReader& image, bool whole, const InstallPlan& plan) {
  PreparedInstall prepared;
  if (!whole && prepare_headers_only(path, image, plan, &prepared) != BK_OK) return BK_FAILED;
  return install_image(path, image, plan, whole ? nullptr : &prepared);
}

// One installation as the entry runs it: the image opened once for the
// run; for a signed image the check, then every read through the verified
// reader.
int install(const SignedImage& s, bool is_signed, bool whole, const InstallPlan& plan) {
  if (!is_signed) {
    return on_image_file(s.path, [&](ImageReader& r) { return install_with(s.path.c_str(), r, whole, plan); });
  }
  TrustedImage checked;
  if (trust_check_image({s.path.c_str(), s.key.c_str(), nullptr, 0}, &checked) != BK_OK) return BK_FAILED;
  int result = BK_FAILED;
  {
    VerifiedReader verified(checked.fd, false, &checked.digests);
    if (verified.ready()) result = install_with(s.path.c_str(), verified, whole, plan);
  }
  trust_release_image(&checked);
  return result;
}

// Measured plus modelled seconds of one installation onto a fresh chip.
double timed_install(benchmark::State& state, const SignedImage& s, bool is_signed, bool whole,
                     const std::vector<uint8_t>& payload) {
  emu_reset();
  EmuPartition& p = emu_add_partition(3, emu_nand_2048(520 * kNandBlock));
  p.record_history = false;
  p.costs = EMU_NAND_COSTS;
  const InstallPlan plan;
  // The lines go to /dev/null; the benchmark's own table stays on stdout.
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(null_fd, 1);
  const auto start = std::chrono::steady_clock::now();
  const int result = install(s, is_signed, whole, plan);
  const std::chrono::duration<double> measured = std::chrono::steady_clock::now() - start;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  if (result != BK_OK) state.SkipWithError("installation failed");
  if (p.bytes(kPayload - 4096, 4096) != std::vector<uint8_t>(payload.end() - 4096, payload.end())) {
    state.SkipWithError("wrong data");
  }
  return measured.count() + double(p.modelled_ns) * 1e-9;
}

std::string bench_path(const char* name) { return "/tmp/burnkit-bench-" + std::to_string(::getpid()) + "-" + name; }

void whole_read(benchmark::State& state, bool is_signed) {
  const std::string path = bench_path("preflight.rom");
  const std::vector<uint8_t> payload = pattern_bytes(kPayload, 7);
  if (!rom_write_file(path, rom_build_image(ImageRom{}, {image_block(3, ROM_BLK_TYPE_NAND_RAW, "rootfs", payload)}))) {
    state.SkipWithError("cannot write the image");
    return;
  }
  const SignedImage s = sign_image(path);
  double ours = 0, peer = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    const bool ours_first = iteration++ % 2 == 0;
    double a = 0, b = 0;
    if (ours_first) a = timed_install(state, s, is_signed, true, payload);
    b = timed_install(state, s, is_signed, false, payload);
    if (!ours_first) a = timed_install(state, s, is_signed, true, payload);
    ours += a;
    peer += b;
    state.SetIterationTime(a + b);
  }
  emu_reset();
  for (const std::string& f : {s.path, s.key, s.plain_sig, s.path + ".minisig",
                               s.path + ".minisig" + TRUST_COMPANION_SUFFIX}) {
    ::unlink(f.c_str());
  }
  const double n = double(iteration);
  state.counters["ours_s"] = ours / n;
  state.counters["peer_s"] = peer / n;
  state.counters["ratio"] = ours / peer;
}

void BM_WholeReadUnsigned(benchmark::State& state) { whole_read(state, false); }
void BM_WholeReadSigned(benchmark::State& state) { whole_read(state, true); }

}  // namespace

BENCHMARK(BM_WholeReadUnsigned)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_WholeReadSigned)->UseManualTime()->Iterations(2)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
