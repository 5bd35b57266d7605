// SPDX-License-Identifier: Apache-2.0
// Installation (-e) of an arbitrary image onto the emulated MTD chip of
// tests/support, in real, simulation (-m) and discard (-z) runs.
//
// The input starts with kControlSize bytes that set the stage, the image
// follows:
//
//   byte 0  install plan: bit 0 -m, 1 -z, 2 -s, 3 -a block-align,
//           4 -V, 5 -a pad=0x00, 6 -f crc, 7 -o (byte 1 is the selection)
//   byte 1  with -o: the partitions 0..7 selected, one bit each
//   byte 2  geometry of partitions 0 (low nibble) and 1 (high nibble), as
//           geometry_for() reads a nibble
//   byte 3  geometry of partitions 2 and 3; a nibble of 7 leaves
//           partition 3 missing
//   byte 4  bad erase blocks 0..7 of every NAND partition, one bit each
//   byte 5  a fault: bits 0-1 choose the partition, bit 2 MEMGETINFO fails,
//           3 no bad-block information, 4 MEMGETOOBSEL fails, 5 MEMWRITEOOB
//           fails, 6 erasing block 1 fails, 7 a write fails (bytes 6 and 7)
//   byte 6  the index of the write that fails
//   byte 7  bit 0: the write fails with EIO, otherwise it comes back short
//           by the other bits
//
// Checked on every input: the installation ends, with 0 or -14, and a
// failure without -V ends on a line of its own (bin blocks and types
// outside the table excepted: they fail unexplained); every emulated
// descriptor and every real one is closed; the only paths opened are
// "/dev/mtd<number>" and simulation files without a directory part, and
// only simulation runs create files ("fake-mtd..." in the work directory);
// the heap stays within the pipeline's buffers.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "flash/install_image.h"
#include "flash/install_plan.h"
#include "flash/preflight_ubi.h"
#include "flash/ubi/ubi_counters.h"
#include "format/format.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_listing_checks.h"
#include "tests/fuzz/fuzz_lzma_alloc.h"
#include "tests/fuzz/fuzz_open_watch.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/image_file.h"

namespace {

constexpr size_t kControlSize = 8;
constexpr int kPartitions = 4;

// The chips of the testbed's simulators in small sizes (a run erases and
// may write the whole partition), plus geometries no sane driver reports.
// The nibble's high bit doubles the size.
EmuGeometry geometry_for(uint8_t nibble) {
  const uint32_t twice = (nibble & 8) ? 2 : 1;
  switch (nibble & 7) {
    case 0: return emu_nand_2048(twice * 2 * 128 * EMU_KIB);
    case 1: return emu_nand_512(twice * 4 * 16 * EMU_KIB);
    case 2: return emu_nand_256(twice * 4 * 4 * EMU_KIB);
    case 3: return emu_nand_4096(twice * 256 * EMU_KIB);
    case 4: return emu_nor(twice * 8 * EMU_KIB, 1 * EMU_KIB, 1);
    case 5: return emu_nor(twice * 32 * EMU_KIB, 4 * EMU_KIB, 16, twice == 2 ? MTD_MLCNANDFLASH : MTD_NORFLASH);
    case 6: return emu_ram(64 * EMU_KIB);
    default:
      // Zero sizes, or an erase block that is not made of whole pages.
      return twice == 2 ? EmuGeometry{MTD_NANDFLASH, 64 * EMU_KIB, 3000, 2048, 64}
                        : EmuGeometry{MTD_NORFLASH, 16 * EMU_KIB, 0, 0, 0};
  }
}

// The largest chunk buffer a partition of the stage can ask for: one erase
// block of pages with their OOB areas, plus 64 bytes.
uint64_t largest_chunk() {
  uint64_t largest = 0;
  for (int n = 0; n < kPartitions; ++n) {
    const EmuPartition* p = emu_partition(n);
    if (p == nullptr) continue;
    const EmuGeometry& g = p->geometry;
    const uint64_t oob = g.writesize ? uint64_t(g.erasesize / g.writesize) * g.oobsize : 0;
    if (g.erasesize + oob + 64 > largest) largest = g.erasesize + oob + 64;
  }
  return largest;
}

// What a ubi block's writer holds besides: two erase blocks gathered
// before the first is written, one more read back to compare, a page for
// an EC header, and the state of every erase block of the partition; or,
// in the pre-flight, the look ahead at one block's head (a vector that
// grows to it, so up to twice its bound).
uint64_t ubi_allowance() {
  uint64_t largest = 0;
  for (int n = 0; n < kPartitions; ++n) {
    const EmuPartition* p = emu_partition(n);
    if (p == nullptr || p->geometry.erasesize == 0) continue;
    const EmuGeometry& g = p->geometry;
    const uint64_t need =
        3 * uint64_t(g.erasesize) + g.writesize + uint64_t(g.size / g.erasesize) * sizeof(UbiBlockState);
    if (need > largest) largest = need;
  }
  return std::max<uint64_t>(largest, 2 * uint64_t(PREFLIGHT_UBI_HEAD_MAX));
}

// What one installation may hold at once: the verification buffer, the
// read buffer, the LZMA adapter's two buffers and a chunk buffer, with
// small change and the emulated chip's bookkeeping of every open (a path
// and a map entry per block walked); the dictionary and tables that a
// cypher1 header asks for, and a ubi block's writer, come on top.
uint64_t heap_allowed(const uint8_t* image, size_t size) {
  uint64_t blocks = 0;
  bool ubi = false;
  fuzz_walk_image(image, size, [&](size_t position) {
    ++blocks;
    ubi = ubi || format_get_be32(image + position + 32) == ROM_BLK_TYPE_UBI;  // BlockHeader::type
  });
  return 65536 + (65536 + 64) + 2 * 65536 + largest_chunk() + 64 * 1024 + 160 * blocks +
         fuzz_lzma_allowance(image, size) + (ubi ? ubi_allowance() : 0);
}

void set_stage(const uint8_t* control) {
  emu_reset();
  const uint8_t nibbles[kPartitions] = {uint8_t(control[2] & 15), uint8_t(control[2] >> 4), uint8_t(control[3] & 15),
                                        uint8_t(control[3] >> 4)};
  for (int n = 0; n < kPartitions; ++n) {
    // Partition 3 is missing when its nibble says "odd" and small: opens of
    // a partition that does not exist (and the /dev/mtd0 fallback of -m -s)
    // need one.
    if (n == 3 && nibbles[n] == 7) continue;
    EmuPartition& p = emu_add_partition(n, geometry_for(nibbles[n]), /*keep_storage=*/false);
    p.record_history = false;
    if (p.geometry.type == MTD_NANDFLASH) {
      for (uint32_t block = 0; block < 8; ++block)
        if (control[4] & (1u << block)) p.bad_blocks.insert(block);
    }
  }
  EmuPartition* faulty = emu_partition(control[5] & 3);
  if (faulty == nullptr) return;
  if (control[5] & 0x04) faulty->get_info_errno = EIO;
  if (control[5] & 0x08) faulty->bad_block_errno = EOPNOTSUPP;
  if (control[5] & 0x10) faulty->oob_sel_errno = EIO;
  if (control[5] & 0x20) faulty->write_oob_errno = EIO;
  if (control[5] & 0x40) faulty->erase_fail_block = 1;
  if (control[5] & 0x80) {
    EmuWriteFault fault;
    fault.at = control[6];
    fault.error = (control[7] & 1) ? EIO : 0;
    fault.short_length = control[7] >> 1;
    // Simulation runs write through the real descriptors of their files.
    faulty->write_fault = fault;
    emu_file_write_fault() = fault;
  }
}

InstallPlan plan_for(const uint8_t* control) {
  InstallPlan s;
  s.simulate = control[0] & 0x01;
  s.discard = (control[0] >> 1) & 1;
  s.skip_bad = (control[0] >> 2) & 1;
  s.block_align = (control[0] >> 3) & 1;
  s.verbose = (control[0] >> 4) & 1;
  if (control[0] & 0x20) s.pad_byte = 0x00;
  if (control[0] & 0x40) s.option_flags = ROM_FLAG_CRC;
  if (control[0] & 0x80) {
    for (int32_t id = 0; id < 8; ++id)
      if (control[1] & (1u << id)) s.select_ids[s.select_count++] = id;
  }
  return s;
}

// "/dev/mtd<number>", the number signed: the block's id as printed.
bool is_device_path(const std::string& path) {
  const std::string prefix = "/dev/mtd";
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  size_t at = prefix.size();
  if (at < path.size() && path[at] == '-') ++at;
  if (at == path.size()) return false;
  for (; at < path.size(); ++at)
    if (path[at] < '0' || path[at] > '9') return false;
  return true;
}

// Whether the walk of install_image meets a block of type bin or of a type
// outside the table: such a block fails without a line of its own (the
// installation then just ends with status 1). Follows the walk's rule on
// the raw bytes.
bool walk_meets_silent_failure(const uint8_t* image, size_t size) {
  bool met = false;
  fuzz_walk_image(image, size, [&](size_t position) {
    const uint32_t type = format_get_be32(image + position + 32);  // BlockHeader::type
    if (type == ROM_BLK_TYPE_BIN || type > ROM_BLK_TYPE_EXECUTE) met = true;
  });
  return met;
}

// Lines that a run prints on its way without failing.
bool is_warning(const std::string& line) {
  return line.compare(0, 12, "Bad block at") == 0 || line.compare(0, 9, "!!!!!!<<<") == 0;
}

}  // namespace

#ifdef BURNKIT_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  if (size > kControlSize) fuzz_reseal_headers(data + kControlSize, size - kControlSize, seed);
  return size;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlSize) return 0;
  fuzz_setup();
  fuzz_write_image(data + kControlSize, size - kControlSize);
  const InstallPlan settings = plan_for(data);
  const char* image = fuzz_nest().image.c_str();
  set_stage(data);

  const uint64_t allowed = heap_allowed(data + kControlSize, size - kControlSize);
  const int fd_before = fuzz_lowest_free_fd();
  const int opens_before = fuzz_opens_seen();
  fuzz_begin_run();
  const int result = on_image_file(image, [&](ImageReader& r) { return install_image(image, r, settings); });
  const std::string last_line = fuzz_end_run();
  fuzz_check_output_printable(fuzz_run_output(), settings.verbose);
  // -V erase progress rewrites its line with carriage returns, unended.
  fuzz_check_failure_lines(fuzz_run_output(), !settings.verbose);
  // rom_open opens the image in every run: the watch must have seen it.
  if (fuzz_opens_seen() == opens_before) fuzz_fail("the open() watch saw no open; it no longer sees the calls");

  if (result != 0 && result != -14) fuzz_fail("install_image returned %d", result);
  // Without -V every line is a message; a failure must end on one of its
  // own, except for the one kind that the installation leaves unexplained.
  if (result < 0 && !settings.verbose && fuzz_output_captured() && (last_line.empty() || is_warning(last_line)) &&
      !walk_meets_silent_failure(data + kControlSize, size - kControlSize))
    fuzz_fail("install_image failed without a line of its own (last line \"%s\")", last_line.c_str());
  if (emu_open_descriptors() != 0) fuzz_fail("install_image left an emulated device open");
  fuzz_check_heap(allowed, "installation");
  if (fuzz_lzma_alloc_live() != 0) fuzz_fail("install_image left LZMA allocations unfreed");
  for (const std::string& path : emu_open_log()) {
    if (is_device_path(path)) continue;
    if (path.find('/') != std::string::npos) fuzz_fail("install_image opened %s", path.c_str());
    if (!settings.simulate) fuzz_fail("a real run opened the file %s", path.c_str());
  }
  emu_reset();
  if (fuzz_lowest_free_fd() != fd_before) fuzz_fail("install_image left a descriptor open");
  fuzz_check_and_clear_work(settings.simulate ? "fake-mtd" : "");
  return 0;
}
