// SPDX-License-Identifier: Apache-2.0
// An emulated MTD chip for the unit tests of flash/: it provides the
// functions of flash/mtd/mtd_platform.h over partitions held in memory, behind
// the paths "/dev/mtd<number>".
//
// Each registered partition answers like the kernel's MTD character device
// over the simulated chips of the testbed (nandsim, mtdram):
// - MEMGETINFO reports its geometry; NAND pages of 2048/64, 512/16 and 256/8
//   come with the kernel's OOB layouts (MEMGETOOBSEL), 4096/128 with the
//   EINVAL that the kernel gives for more than 32 ECC bytes, NOR and RAM
//   with EOPNOTSUPP;
// - MEMERASE sets an aligned range of whole erase blocks to 0xFF (EINVAL
//   otherwise, EIO on a bad NAND block);
// - writes and MEMWRITEOOB program: they can only clear bits, so writing
//   over data that was not erased shows. NAND writes must be whole aligned
//   pages; a write reaching past the end is cut short there and a write at
//   the end fails with ENOSPC, as the kernel's;
// - reads return what the cells hold, from any offset, cut short at the end
//   (0 there) or, on request, before it, as a read may be; MEMREADOOB
//   returns the OOB bytes of one page as programmed;
// - MEMGETBADBLOCK answers 1 for blocks marked bad, 0 otherwise, and EINVAL
//   for an offset at or beyond the partition's size;
// - MEMSETBADBLOCK marks an erase block bad (EINVAL beyond the end,
//   EOPNOTSUPP on NOR and RAM);
// - the driver's own ECC bytes are not modelled: the OOB area holds exactly
//   what MEMWRITEOOB programmed, so a test sees which bytes came from us;
// - worn NAND as the kernel's simulator makes it (weakblocks=, weakpages=):
//   an erase block or a page that can be erased or programmed a given
//   number of times more, and after that fails with EIO every time; a grave
//   page (gravepages=) that reads back damaged;
// - ECCGETSTATS counts the reads that met a grave page in `failed`, as the
//   kernel counts uncorrectable ECC errors, whether or not the bytes
//   handed over show the damage.
//
// Calls on descriptors that the emulation does not own (regular files such
// as simulation files) go to the real system calls; their writes and reads
// can fail or come back short on request, like the devices'.
//
// Faults are fields of the partition, set by the test. Nothing here is
// thread-safe: one thread at a time may call in. That holds because only
// the thread that installs calls the platform layer: the read-ahead thread
// of a signed installation reads the image with system calls of its own
// (common/whole_io.h), and a test sets faults and reads the chip before and
// after the calls under test, on the thread that makes them.
#pragma once

#include <mtd/mtd-abi.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

inline constexpr uint32_t EMU_KIB = 1024;
inline constexpr uint32_t EMU_MIB = 1024 * 1024;

// What a partition holds before the first erase: neither 0xFF nor 0x00, so a
// missing erase and an unexpected one both show.
inline constexpr uint8_t EMU_OLD_CONTENT = 0xA5;

struct EmuGeometry {
  uint8_t type = MTD_NANDFLASH;
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
  uint32_t oobsize = 0;
};

// The simulators' geometries. NAND partitions default to 8 erase blocks.
EmuGeometry emu_nand_2048(uint32_t size = 8 * 128 * EMU_KIB);  // 2048/64, 128 KiB erase blocks
EmuGeometry emu_nand_512(uint32_t size = 8 * 16 * EMU_KIB);    // 512/16, 16 KiB erase blocks
EmuGeometry emu_nand_256(uint32_t size = 8 * 4 * EMU_KIB);     // 256/8, 4 KiB erase blocks
EmuGeometry emu_nand_4096(uint32_t size = 8 * 256 * EMU_KIB);  // 4096/128, 256 KiB erase blocks
EmuGeometry emu_nor(uint32_t size, uint32_t erasesize, uint32_t writesize = 1, uint8_t type = MTD_NORFLASH);
EmuGeometry emu_ram(uint32_t size = EMU_MIB);                  // mtdram: writesize 1, 64 KiB erase blocks

// A write that goes wrong: the write call number `at` (counted from 0 over
// the writes of the partition, or of all pass-through descriptors) fails
// with `error`, or, when error is 0, reports `short_length` bytes taken.
struct EmuWriteFault {
  int at = -1;  // -1: no fault
  int error = 0;
  size_t short_length = 0;
};

// A read that goes wrong: the read call number `at` (counted from 0 over
// the data and OOB reads of the partition, or over the reads of all
// pass-through descriptors) fails with `error`, or, when error is 0 and it
// is a data read, returns no more than `short_length` bytes, as a read may
// (an OOB read cannot come back short and then works).
struct EmuReadFault {
  int at = -1;  // -1: no fault
  int error = EIO;
  size_t short_length = 0;
};

// A cell that keeps one bit whatever is erased or programmed: bit `bit` of
// the byte at `offset` (in the data, or in the OOB bytes counted over all
// pages) always holds `value`.
struct EmuStuckBit {
  int64_t offset = -1;  // -1: no stuck bit
  uint8_t bit = 0;
  uint8_t value = 0;
};

// One thing the chip was asked to do, in order, for the tests that care
// about order (OOB bytes before the page).
struct EmuEvent {
  enum Kind { kWrite, kWriteOob, kErase, kBadBlockQuery, kLseek, kRead, kReadOob, kSetBadBlock } kind;
  uint32_t offset;
  uint32_t length;
};

// A signal that arrives while the chip works: raised (with raise()) right
// after the call number `at` of the given kind (counted from 0 over the
// partition's calls of that kind) has done its work.
struct EmuSignalAt {
  EmuEvent::Kind kind = EmuEvent::kWrite;
  int at = -1;  // -1: none
  int signal = 0;
};

// What the chip's operations cost, for the benchmarks that ask for it:
// each erase of an erase block, each page program (a data write or
// MEMWRITEOOB covering the page) and each page read (data or OOB) adds its
// cost to EmuPartition::modelled_ns. No time passes; the benchmark adds the
// modelled time to what it measured. All 0 unless set.
struct EmuCosts {
  uint64_t erase_ns = 0;
  uint64_t program_ns = 0;
  uint64_t read_ns = 0;
};

// A NAND chip of the usual kind: about 2 ms to erase a block, 200 us to
// program a page and 25 us to read one.
inline constexpr EmuCosts EMU_NAND_COSTS{2'000'000, 200'000, 25'000};

struct EmuPartition {
  int number = 0;
  std::string name;  // its MTD name (mtd_platform_find_named); empty: none
  EmuGeometry geometry;
  bool keep_storage = true;  // false: a discarding chip that only counts
  // Time a data write takes, as a real chip programs its pages (the
  // benchmarks give it about 10 MB/s, a small NAND chip's speed): the write
  // waits this many nanoseconds per byte. 0: instant.
  double program_ns_per_byte = 0;

  std::vector<uint8_t> data;  // size bytes
  std::vector<uint8_t> oob;   // oobsize bytes per page
  nand_oobinfo oob_layout{};
  std::set<uint32_t> bad_blocks;  // erase block numbers

  // Faults: an errno value makes the call fail with it; 0 leaves it working.
  int get_info_errno = 0;
  int bad_block_errno = 0;  // EOPNOTSUPP: no bad-block information
  int oob_sel_errno = 0;
  int write_oob_errno = 0;
  int erase_fail_block = -1;  // this erase block's MEMERASE fails with EIO
  EmuWriteFault write_fault;
  EmuReadFault read_fault;
  EmuStuckBit stuck_data;
  EmuStuckBit stuck_oob;
  // Worn NAND: erase block -> erases that still work; page -> programs
  // (data writes that cover it, and MEMWRITEOOB) that still work. At 0 the next one fails
  // with EIO, as do all after it; a failed program changes no cell.
  std::map<uint32_t, int> weak_blocks;
  std::map<uint32_t, int> weak_pages;
  // page -> reads that still come back right. After that a read covering
  // the page still succeeds, as the kernel's character device hands
  // ECC-failed data to user space, but returns it damaged: the lowest bit
  // of every 256th byte of the page flipped.
  std::map<uint32_t, int> grave_pages;
  // false: a grave page reads back with the bytes as programmed (the ECC
  // failure lies in bits that the data do not show) while ECCGETSTATS
  // still counts it failed.
  bool grave_damages_data = true;
  int ecc_stats_errno = 0;  // ECCGETSTATS fails with it
  EmuSignalAt raise_signal;

  // What happened.
  int opens = 0;
  int locks = 0;  // flocks taken on its descriptors
  int writes = 0;
  int write_oobs = 0;
  int lseeks = 0;
  int erases = 0;
  int reads = 0;  // data and OOB reads
  uint32_t ecc_failed = 0;     // reads that met a grave page (ECCGETSTATS failed)
  uint32_t ecc_corrected = 0;  // never raised: the emulation flips no correctable bits
  uint64_t bytes_written = 0;
  // Per page (a NOR or RAM chip counts its writesize units): programs of
  // data or OOB bytes, reads of data or OOB bytes; erases above count the
  // erased blocks of MEMERASE calls in erase_blocks.
  uint64_t page_programs = 0;
  uint64_t page_reads = 0;
  uint64_t erase_blocks = 0;
  EmuCosts costs;
  uint64_t modelled_ns = 0;
  // The history below grows with every call; a benchmark that counts
  // allocations switches it off and keeps only the counters above.
  bool record_history = true;
  std::vector<uint32_t> erased;             // offsets of erased blocks
  std::vector<uint32_t> bad_block_queries;  // offsets asked about
  std::vector<EmuEvent> events;

  // Storage helpers for the tests.
  void fill(uint8_t value);
  std::vector<uint8_t> bytes(uint32_t offset, uint32_t length) const;
  std::vector<uint8_t> page_oob(uint32_t page) const;
  uint32_t pages() const { return geometry.writesize ? geometry.size / geometry.writesize : 0; }
};

// Registers "/dev/mtd<number>" with the geometry, filled with
// EMU_OLD_CONTENT (or holding nothing when keep_storage is false).
EmuPartition& emu_add_partition(int number, const EmuGeometry& geometry, bool keep_storage = true);
EmuPartition* emu_partition(int number);

// Removes every partition and pass-through fault; descriptors still open
// are closed. Every test fixture calls it first and last.
void emu_reset();

// Emulated descriptors open right now (a target that was not closed shows).
int emu_open_descriptors();
// Every path handed to mtd_platform_open since the last reset, in order.
const std::vector<std::string>& emu_open_log();

// Writes and reads on descriptors that the emulation does not own.
EmuWriteFault& emu_file_write_fault();
int emu_file_writes();
EmuReadFault& emu_file_read_fault();
int emu_file_reads();
