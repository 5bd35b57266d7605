// SPDX-License-Identifier: Apache-2.0
// The installation pipeline's cost beside its own writer, and its memory
// beside the payload size.
//
// BM_PipelineOverWriter: flash_decode_write of a 16 MiB cypher-0 payload
// (read, chunking, writer) beside the same 128 writer calls on a prepared
// chunk, in the same run, on the emulated 2048/64 chip and, second, into a
// simulation file. Counters: pipeline and writer in MB/s, and ratio =
// pipeline time / writer time (target: at most 1.10).
//
// BM_PeakAllocation: install_block of a 16 MiB and of a 512 MiB payload on
// a discarding chip, counting every allocation of the process with a malloc
// hook. Counters: the peak bytes allocated during each call, their
// difference (target: under 1 MiB) and ratio = peak(512 MiB) / peak(16 MiB);
// bound = chunk buffer + read buffer (+ LZMA buffers and state).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/alloc_count.h"
#include "flash/install_plan.h"
#include "codec/lzma_encode.h"
#include "codec/sink.h"
#include "flash/flash_decode_write.h"
#include "flash/mtd/flash_writer.h"
#include "flash/install_block.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/mtd_target.h"
#include "format/format.h"
#include "tests/support/image_builder.h"
#include "common/unique_fd.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_file.h"

namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kEraseBlock = 128 * 1024;
constexpr uint32_t kLzmaDict = 1 * kMiB;

template <typename F>
double seconds(F fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A block file whose payload is `length` zero bytes, left as a hole so that
// 512 MiB cost no disk; reading a hole costs what reading cached data does.
std::string sparse_block_file(const std::string& name, uint32_t length) {
  const std::string path = "/tmp/burnkit-bench-" + std::to_string(::getpid()) + "-" + name;
  BlockHeader h{};
  h.type = ROM_BLK_TYPE_NAND_RAW;
  h.id = 3;
  h.length = length;
  h.flags = 0;
  h.verify = 0xFFFFFFFFu;
  uint8_t head[ROM_HEADER_SIZE];
  format_seal_block_header(&h, head);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (::write(fd.get(), head, sizeof head) != ssize_t(sizeof head) || ::ftruncate(fd.get(), h.total) != 0) return {};
  return path;
}

// A block file of a cypher1 payload that decodes to `length` zero bytes.
std::string lzma_block_file(const std::string& name, uint32_t length) {
  const std::string plain = sparse_block_file(name + ".plain", length);
  UniqueFd in(::open(plain.c_str(), O_RDONLY | O_CLOEXEC));
  ::unlink(plain.c_str());
  ::lseek(in.get(), ROM_HEADER_SIZE, SEEK_SET);
  LzmaEncodeOptions options;
  options.dict_size = kLzmaDict;
  options.level = 1;
  std::vector<uint8_t> payload = lzma_payload_of_fd(in.get(), length, options);
  if (payload.empty()) return {};

  ImageBlock b = image_block(3, ROM_BLK_TYPE_NAND_RAW, "block", std::move(payload), ROM_BLK_CT_CYPHER1);
  b.flags = 0;
  const std::string path = "/tmp/burnkit-bench-" + std::to_string(::getpid()) + "-" + name;
  return rom_write_file(path, rom_build_block(b)) ? path : std::string();
}

struct OpenedBlock {
  UniqueFd fd;
  BlockHeader header{};
};

OpenedBlock open_block(const std::string& path) {
  OpenedBlock b;
  b.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  uint8_t head[ROM_HEADER_SIZE] = {};
  if (::pread(b.fd.get(), head, sizeof head, 0) != ssize_t(sizeof head)) b.fd.reset();
  format_decode_block_header(head, &b.header);
  return b;
}

void BM_PipelineOverWriter(benchmark::State& state) {
  const bool to_file = state.range(0) != 0;
  const uint32_t length = 16 * kMiB;
  emu_reset();
  EmuPartition& chip = emu_add_partition(3, emu_nand_2048(length + kEraseBlock));
  chip.record_history = false;
  const std::string path = sparse_block_file("pipeline", length);
  OpenedBlock block = open_block(path);
  ::unlink(path.c_str());
  const int device = mtd_platform_open("/dev/mtd3", O_RDWR, 0);
  const std::string fake_path = "/tmp/burnkit-bench-fake-" + std::to_string(::getpid());
  const int fake = to_file ? mtd_platform_open(fake_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644) : -1;
  std::vector<uint8_t> chunk(kEraseBlock, 0);
  const FlashWriteTo to{device, fake, FLASH_DATA_RAW, false, false};
  MtdTarget target;
  target.device = device;
  target.simulation = fake;
  target.kind = MTD_KIND_NAND;
  const FlashBlockJob job{FlashBlock{block.header, PlainImage(block.fd.get()), int32_t(ROM_HEADER_SIZE)}, target,
                          FlashChunking{kEraseBlock, 2048}, nullptr};

  double pipeline = 0, writer = 0;
  for (auto _ : state) {
    if (fake >= 0 && (::ftruncate(fake, 0) != 0 || ::lseek(fake, 0, SEEK_SET) != 0)) state.SkipWithError("truncate");
    writer += seconds([&] {
      uint32_t offset = 0;
      for (uint32_t n = 0; n < length / kEraseBlock; ++n)
        if (mtd_write_nand(to, chunk.data(), int32_t(kEraseBlock), &offset) < 0)
          state.SkipWithError("writer failed");
    });
    if (fake >= 0 && (::ftruncate(fake, 0) != 0 || ::lseek(fake, 0, SEEK_SET) != 0)) state.SkipWithError("truncate");
    int32_t result = 0;
    pipeline += seconds([&] {
      result = flash_decode_write(job, FlashWriteOptions{});
    });
    if (result != int32_t(length)) state.SkipWithError("pipeline failed");
  }
  const double mb = double(length) * double(state.iterations()) / 1e6;
  state.counters["pipeline_MBps"] = mb / pipeline;
  state.counters["writer_MBps"] = mb / writer;
  state.counters["ratio"] = pipeline / writer;
  if (fake >= 0) {
    mtd_platform_close(fake);
    ::unlink(fake_path.c_str());
  }
  mtd_platform_close(device);
  emu_reset();
}
BENCHMARK(BM_PipelineOverWriter)->Arg(0)->Arg(1)->ArgName("to_file")->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Peak allocation of install_block for one payload on a discarding chip.
int64_t install_peak(const std::string& path, uint32_t decoded, benchmark::State& state) {
  emu_reset();
  EmuPartition& chip = emu_add_partition(3, emu_nand_2048(decoded + kEraseBlock), false);
  chip.record_history = false;
  OpenedBlock block = open_block(path);
  InstallPlan settings;
  int32_t result = 0;
  const int64_t peak = peak_allocation([&] {
    result = install_block(FlashBlock{block.header, PlainImage(block.fd.get()), int32_t(ROM_HEADER_SIZE)}, settings);
  });
  if (result != int32_t(decoded)) state.SkipWithError("install failed");
  emu_reset();
  return peak;
}

void BM_PeakAllocation(benchmark::State& state) {
  const uint32_t cypher = uint32_t(state.range(0));
  const uint32_t small = 16 * kMiB, large = 512 * kMiB;
  const std::string small_path =
      cypher == ROM_BLK_CT_CYPHER1 ? lzma_block_file("small", small) : sparse_block_file("small", small);
  const std::string large_path =
      cypher == ROM_BLK_CT_CYPHER1 ? lzma_block_file("large", large) : sparse_block_file("large", large);
  if (small_path.empty() || large_path.empty()) state.SkipWithError("image not built");
  int64_t peak_small = 0, peak_large = 0;
  for (auto _ : state) {
    peak_small = std::max(peak_small, install_peak(small_path, small, state));
    peak_large = std::max(peak_large, install_peak(large_path, large, state));
  }
  ::unlink(small_path.c_str());
  ::unlink(large_path.c_str());
  const double chunk = kEraseBlock + 64, read_buffer = CODEC_CHUNK_SIZE + 64;
  // The LZMA adapter's two 64 KiB buffers and the decoder's dictionary and
  // probability tables (lc=3, lp=0: 1846 + 768 << 3 probabilities of 2 bytes).
  const double lzma = 2.0 * CODEC_CHUNK_SIZE + kLzmaDict + 2.0 * (1846 + (768 << 3));
  state.counters["peak_16MiB"] = double(peak_small);
  state.counters["peak_512MiB"] = double(peak_large);
  state.counters["difference"] = double(peak_large - peak_small);
  state.counters["ratio"] = double(peak_large) / double(peak_small);
  state.counters["bound"] = cypher == ROM_BLK_CT_CYPHER1 ? chunk + lzma : chunk + read_buffer;
}
BENCHMARK(BM_PeakAllocation)
    ->Arg(ROM_BLK_CT_NONE)
    ->Arg(ROM_BLK_CT_CYPHER1)
    ->ArgName("cypher")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
