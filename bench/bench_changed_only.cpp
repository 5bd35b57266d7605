// SPDX-License-Identifier: Apache-2.0
// --changed-only on the emulated chip, with the costs of a usual NAND
// (EMU_NAND_COSTS: 2 ms an erase block, 200 us a page program, 25 us a page
// read) added to the measured time of each run, and the chip's erase,
// program and read counts beside the times.
//
// BM_UnchangedReinstall: a 64 MiB nand-raw block re-installed onto a
// 2048/64 partition of 520 erase blocks that already holds it, with
// --changed-only (ours) and without (peer: the full -e). Aim: ratio at
// most 0.25.
// BM_OneInTenChanged: the same, with one erase block in ten holding
// something else before each run. Aim: ratio at most 0.35.
// BM_NorAgainstCompareAndCopy: a 1 MiB nor-raw block re-installed onto an
// mtdram-like partition (writesize 1, 64 KiB erase blocks, no costs: it is
// RAM) with --changed-only, against a compare-and-copy loop of the kind
// `flashcp -p` runs (read an erase block, compare, erase and write it only
// when it differs). Aim: ratio at most 1.0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash/install_plan.h"
#include "common/unique_fd.h"
#include "flash/install_block.h"
#include "flash/mtd/mtd_platform.h"
#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_file.h"

namespace {

constexpr uint32_t kNandBlock = 128 * EMU_KIB;

struct Block {
  UniqueFd fd;
  BlockHeader header{};
};

Block open_block(const TempDir& dir, const std::vector<uint8_t>& payload, uint32_t type) {
  const std::vector<uint8_t> bytes = rom_build_block(image_block(0, type, "bench", payload));
  const std::string path = dir.file("block.bin");
  rom_write_file(path, bytes);
  Block b;
  b.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  format_decode_block_header(bytes.data(), &b.header);
  return b;
}

struct Run {
  double seconds = 0;  // measured plus modelled
  uint64_t erases = 0, programs = 0, reads = 0;
};

// One installation; the chip's counters start from zero.
Run install(const Block& b, bool changed_only) {
  EmuPartition& p = *emu_partition(0);
  p.erase_blocks = p.page_programs = p.page_reads = 0;
  p.modelled_ns = 0;
  InstallPlan s;
  s.changed_only = changed_only;
  // The lines go to /dev/null; the benchmark's own table stays on stdout.
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::fflush(stdout);
  const int saved = ::dup(1);
  ::dup2(null_fd, 1);
  const auto start = std::chrono::steady_clock::now();
  const int32_t result =
      install_block(FlashBlock{b.header, PlainImage(b.fd.get()), static_cast<int32_t>(b.header.hsize)}, s);
  const std::chrono::duration<double> measured = std::chrono::steady_clock::now() - start;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  if (result < 0) std::abort();
  return {measured.count() + double(p.modelled_ns) * 1e-9, p.erase_blocks, p.page_programs, p.page_reads};
}

// One pair per iteration, the order turning from one to the next, so that
// neither side always runs first.
template <typename A, typename B>
void in_turn(benchmark::IterationCount iteration, A a, B b) {
  if (iteration % 2 == 0) {
    a();
    b();
  } else {
    b();
    a();
  }
}

void report(benchmark::State& state, const Run& ours, const Run& peer) {
  state.counters["ours_s"] = ours.seconds;
  state.counters["ours_erases"] = double(ours.erases);
  state.counters["ours_programs"] = double(ours.programs);
  state.counters["ours_reads"] = double(ours.reads);
  state.counters["peer_s"] = peer.seconds;
  state.counters["peer_erases"] = double(peer.erases);
  state.counters["peer_programs"] = double(peer.programs);
  state.counters["peer_reads"] = double(peer.reads);
  state.counters["ratio"] = ours.seconds / peer.seconds;
}

// Alternating runs of ours and the full -e; before each, every tenth erase
// block (when one_in_ten) is made to differ from the image.
void nand_reinstall(benchmark::State& state, bool one_in_ten) {
  TempDir dir;
  emu_reset();
  EmuPartition& p = emu_add_partition(0, emu_nand_2048(520 * kNandBlock));
  p.record_history = false;
  p.costs = EMU_NAND_COSTS;
  const Block b = open_block(dir, pattern_bytes(64 * EMU_MIB, 100), ROM_BLK_TYPE_NAND_RAW);
  install(b, false);
  auto disturb = [&] {
    if (!one_in_ten) return;
    for (uint32_t block = 0; block < 512; block += 10) p.data[size_t(block) * kNandBlock + 100] ^= 0x01;
  };
  // The times are summed over the pairs.
  Run ours, peer;
  double ours_s = 0, peer_s = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    auto run_ours = [&] {
      disturb();
      ours = install(b, true);
      ours_s += ours.seconds;
    };
    auto run_peer = [&] {
      disturb();
      peer = install(b, false);
      peer_s += peer.seconds;
    };
    in_turn(iteration++, run_ours, run_peer);
    state.SetIterationTime(ours.seconds + peer.seconds);
  }
  ours.seconds = ours_s / double(iteration);
  peer.seconds = peer_s / double(iteration);
  report(state, ours, peer);
  emu_reset();
}

void BM_UnchangedReinstall(benchmark::State& state) { nand_reinstall(state, false); }
void BM_OneInTenChanged(benchmark::State& state) { nand_reinstall(state, true); }

// The compare-and-copy loop over the platform layer: per erase block, one
// read of the source file and of the device, one comparison, and an erase
// and a write only when they differ.
Run compare_and_copy(int device, int source, uint32_t size, uint32_t erasesize) {
  EmuPartition& p = *emu_partition(0);
  p.erase_blocks = p.page_programs = p.page_reads = 0;
  std::vector<uint8_t> want(erasesize), held(erasesize);
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t at = 0; at < size; at += erasesize) {
    const uint32_t n = std::min<uint32_t>(erasesize, size - at);
    if (::pread(source, want.data(), n, at) != ssize_t(n)) std::abort();
    mtd_platform_lseek(device, at, SEEK_SET);
    if (mtd_platform_read(device, held.data(), n) != ssize_t(n)) std::abort();
    if (std::memcmp(held.data(), want.data(), n) == 0) continue;
    const erase_info_user erase{at, erasesize};
    mtd_platform_erase(device, &erase);
    mtd_platform_lseek(device, at, SEEK_SET);
    mtd_platform_write(device, want.data(), n);
  }
  const std::chrono::duration<double> measured = std::chrono::steady_clock::now() - start;
  return {measured.count(), p.erase_blocks, p.page_programs, p.page_reads};
}

void BM_NorAgainstCompareAndCopy(benchmark::State& state) {
  TempDir dir;
  emu_reset();
  EmuPartition& p = emu_add_partition(0, emu_ram(EMU_MIB));
  p.record_history = false;
  const std::vector<uint8_t> data = pattern_bytes(EMU_MIB, 101);
  const Block b = open_block(dir, data, ROM_BLK_TYPE_NOR_RAW);
  install(b, false);
  const std::string source_path = dir.file("data.bin");
  rom_write_file(source_path, data);
  const UniqueFd source(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  const int device = mtd_platform_open("/dev/mtd0", O_RDWR, 0);
  Run ours, peer;
  double ours_s = 0, peer_s = 0;
  benchmark::IterationCount iteration = 0;
  for (auto _ : state) {
    auto run_ours = [&] {
      ours = install(b, true);
      ours_s += ours.seconds;
    };
    auto run_peer = [&] {
      peer = compare_and_copy(device, source.get(), uint32_t(data.size()), p.geometry.erasesize);
      peer_s += peer.seconds;
    };
    in_turn(iteration++, run_ours, run_peer);
    state.SetIterationTime(ours.seconds + peer.seconds);
  }
  ours.seconds = ours_s / double(iteration);
  peer.seconds = peer_s / double(iteration);
  mtd_platform_close(device);
  report(state, ours, peer);
  emu_reset();
}

}  // namespace

BENCHMARK(BM_UnchangedReinstall)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneInTenChanged)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NorAgainstCompareAndCopy)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
