// SPDX-License-Identifier: Apache-2.0
#include "tests/support/emu_mtd.h"
#include "tests/support/emu_ubi.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>

#include "flash/described/mtd_info_answer.h"
#include "flash/mtd/mtd_platform.h"

namespace {

// One emulated descriptor's view of a partition. Position and lock belong to the open, so two
// opens of the same partition read and write at independent offsets while sharing its cells,
// counters and faults. The partition pointer is borrowed from EmuState::partitions, which must
// outlive the entry.
struct OpenDevice {
  EmuPartition* partition;
  uint64_t position;
  bool locked = false;  // holds the partition's flock
};

// State shared by the platform functions and the test accessors below. A descriptor found in
// `open` is emulated; one that is absent goes to the real system calls, and the file_ members
// count and fault those calls.
struct EmuState {
  // Held through unique_ptr so that a partition keeps its address when the map changes around it;
  // OpenDevice and the references handed to tests point straight at it.
  std::map<int, std::unique_ptr<EmuPartition>> partitions;
  std::map<int, OpenDevice> open;  // emulated descriptor -> partition
  std::vector<std::string> open_log;
  EmuWriteFault file_fault;
  int file_writes = 0;
  EmuReadFault file_read_fault;
  int file_reads = 0;
};

// Built on the first call and kept until the process ends, so what one test leaves behind is
// visible to the next unless emu_reset clears it.
EmuState& state() {
  static EmuState s;
  return s;
}

// Null means the descriptor is not emulated, which the platform functions take as the signal to
// pass the call through. The pointer stays valid until the descriptor's entry is erased from the
// map.
OpenDevice* find_open(int fd) {
  auto it = state().open.find(fd);
  return it == state().open.end() ? nullptr : &it->second;
}

// Gives the system call convention in one expression: errno set and -1 returned.
int fail(int error) {
  errno = error;
  return -1;
}

// "/dev/mtd<digits>" and nothing else names an emulated partition.
bool parse_device_path(const char* path, int* number) {
  // The array size includes the terminating NUL, so sizeof prefix - 1 is the 8 characters to
  // compare and also the offset of the first digit.
  static const char prefix[] = "/dev/mtd";
  if (std::strncmp(path, prefix, sizeof prefix - 1) != 0) return false;
  const char* digits = path + sizeof prefix - 1;
  if (*digits == '\0') return false;
  // A path such as /dev/mtd0ro or /dev/mtdblock0 shares the prefix but fails here, so
  // mtd_platform_open hands it to the real open.
  for (const char* c = digits; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  *number = std::atoi(digits);
  return true;
}

void record(EmuPartition& p, EmuEvent::Kind kind, uint32_t offset, uint32_t length) {
  if (p.record_history) p.events.push_back({kind, offset, length});
}

// Programming can only clear bits.
void program(uint8_t* cells, const uint8_t* bytes, size_t length) {
  // For example, a cell holding 0xF0 programmed with 0x3C ends up as 0x30: the bits already 0
  // cannot come back without an erase.
  for (size_t i = 0; i < length; ++i) cells[i] &= bytes[i];
}

// A stuck cell keeps its bit through every erase and program.
void keep_stuck(std::vector<uint8_t>& cells, const EmuStuckBit& stuck) {
  // The sign is tested before the cast, since -1 would turn into a huge unsigned offset. The size
  // test also covers a partition without storage, whose vectors are empty.
  if (stuck.offset < 0 || static_cast<uint64_t>(stuck.offset) >= cells.size()) return;
  uint8_t& cell = cells[static_cast<size_t>(stuck.offset)];
  // Bit 3 gives the mask 0x08: with value 1 a byte 0x00 becomes 0x08, with value 0 a byte 0xFF
  // becomes 0xF7.
  const uint8_t mask = uint8_t(1u << stuck.bit);
  cell = stuck.value ? uint8_t(cell | mask) : uint8_t(cell & ~mask);
}

// Runs after the cells were changed, because program and erase know nothing of stuck bits. A stuck
// bit that a test configures therefore first shows after the next successful program or erase.
void keep_stuck_cells(EmuPartition& p) {
  keep_stuck(p.data, p.stuck_data);
  keep_stuck(p.oob, p.stuck_oob);
}

// Counts a data or OOB read; true when the configured fault fails it.
// *length: what a data read may return, cut short when the fault says so.
bool read_faulted(EmuPartition& p, size_t* length) {
  // The counter moves before the fault is looked at, so a failed read uses up its number and a
  // retry gets the next one.
  const int index = p.reads++;
  if (p.read_fault.at != index) return false;
  // Error 0 means a short read, not a failure. OOB reads pass a null length and go on unchanged.
  if (p.read_fault.error == 0) {
    if (length != nullptr) *length = std::min(*length, p.read_fault.short_length);
    return false;
  }
  errno = p.read_fault.error;
  return true;
}

bool is_nand(const EmuPartition& p) { return mtd_type_is_nand(p.geometry.type); }

// The legacy OOB description that the kernel derives from its layouts.
void set_oob_layout(EmuPartition* p) {
  nand_oobinfo& l = p->oob_layout;
  // Clears the whole record first, so eccpos and oobfree entries not filled in below read as zero,
  // which gives the free ranges a zero-length end.
  l = nand_oobinfo{};
  l.useecc = MTD_NANDECC_AUTOPLACE;
  const EmuGeometry& g = p->geometry;
  if (!is_nand(*p)) {
    p->oob_sel_errno = EOPNOTSUPP;
  } else if (g.writesize == 2048 && g.oobsize == 64) {
    // ECC takes bytes 40 to 63 and the free range starts at 2 with length 38, so it ends at 39,
    // right before the ECC.
    l.eccbytes = 24;
    for (uint32_t i = 0; i < 24; ++i) l.eccpos[i] = 40 + i;
    l.oobfree[0][0] = 2;
    l.oobfree[0][1] = 38;
  } else if (g.writesize == 512 && g.oobsize == 16) {
    // Here the ECC positions are not contiguous, hence the table; the free range is bytes 8 to 15.
    const uint32_t ecc[] = {0, 1, 2, 3, 6, 7};
    l.eccbytes = 6;
    for (uint32_t i = 0; i < 6; ++i) l.eccpos[i] = ecc[i];
    l.oobfree[0][0] = 8;
    l.oobfree[0][1] = 8;
  } else if (g.writesize == 256 && g.oobsize == 8) {
    // ECC takes bytes 0 to 2, and the free bytes form two ranges, 3 to 4 and 6 to 7. Byte 5
    // belongs to neither.
    l.eccbytes = 3;
    for (uint32_t i = 0; i < 3; ++i) l.eccpos[i] = i;
    l.oobfree[0][0] = 3;
    l.oobfree[0][1] = 2;
    l.oobfree[1][0] = 6;
    l.oobfree[1][1] = 2;
  } else {
    // More ECC bytes than the legacy record can describe.
    p->oob_sel_errno = EINVAL;
  }
}

// Applies a configured write fault. Returns true when the fault decided the
// outcome (*result set, errno set for a failure).
bool apply_write_fault(const EmuWriteFault& fault, int index, size_t length, ssize_t* result) {
  // Call numbers start at 0, so the default of -1 never matches.
  if (fault.at != index) return false;
  if (fault.error != 0) {
    errno = fault.error;
    *result = -1;
    return true;
  }
  *result = static_cast<ssize_t>(fault.short_length < length ? fault.short_length : length);
  // True here as well, although nothing failed: the caller tells the two outcomes apart by the
  // sign of *result, which is a count no larger than the request.
  return true;
}

// Raises the partition's signal when this call is the one it waits for.
void maybe_raise(EmuPartition& p, EmuEvent::Kind kind, int index) {
  // raise delivers to the calling thread, and a handler has returned before raise does, so its
  // effects are in place when the platform call returns.
  if (p.raise_signal.at == index && p.raise_signal.kind == kind) ::raise(p.raise_signal.signal);
}

// One more use of a worn cell: false when it has none left.
bool wear(std::map<uint32_t, int>& worn, uint32_t unit) {
  // A unit missing from the map never wears out. One entered with 2 allows two uses; the third
  // finds 0 and fails, and the count stays at 0 so later ones fail too.
  auto it = worn.find(unit);
  if (it == worn.end()) return true;
  if (it->second <= 0) return false;
  --it->second;
  return true;
}

// The pages (writesize units) that [offset, offset + length) touches.
uint64_t pages_covered(const EmuGeometry& g, uint64_t offset, uint64_t length) {
  // Guards the division and the length - 1 below, which would wrap for an empty range.
  if (g.writesize == 0 || length == 0) return 0;
  // Counts from first to last page touched: with 2048-byte pages, offset 2000 and length 100 reach
  // byte 2099, so the result is 1 - 0 + 1 = 2.
  return (offset + length - 1) / g.writesize - offset / g.writesize + 1;
}

void count_programs(EmuPartition& p, uint64_t pages) {
  p.page_programs += pages;
  p.modelled_ns += pages * p.costs.program_ns;
}

void count_reads(EmuPartition& p, uint64_t pages) {
  p.page_reads += pages;
  p.modelled_ns += pages * p.costs.read_ns;
}

// Waits ns nanoseconds, as a chip busy programming. A busy wait on the
// clock: a sleep of a page's 200 us overshoots by tens of microseconds on a
// loaded machine, which would count for more than the program time itself.
void program_time(double ns) {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const double end = double(now.tv_sec) * 1e9 + double(now.tv_nsec) + ns;
  // Reads the clock at least once, and uses the monotonic clock so that setting the system time
  // cannot stretch or shorten the wait.
  do {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
  } while (double(now.tv_sec) * 1e9 + double(now.tv_nsec) < end);
}

// Writes at the descriptor's position in a fixed order: injected fault, end of partition, page
// rules, wear, and only then cells, history and counters. A call that fails on the way leaves
// cells and position as they were, but it has used up its call number.
ssize_t device_write(OpenDevice* d, const void* bytes, size_t length) {
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  const int index = p.writes++;
  ssize_t faulted;
  const bool fault = apply_write_fault(p.write_fault, index, length, &faulted);
  // An injected error wins over the checks below, so it also shows at the end of the partition or
  // for a misaligned request.
  if (fault && faulted < 0) return -1;

  if (d->position == g.size) return fail(ENOSPC);
  // Subtracting from the size avoids a sum that could overflow. Position never exceeds size,
  // because lseek refuses such targets and reads and writes are cut at the end.
  if (length > g.size - d->position) length = g.size - d->position;
  if (fault) {
    // The device took only part of the request; which part does not need
    // to follow the page rules.
    length = std::min(length, static_cast<size_t>(faulted));
  } else if (is_nand(p) && (g.writesize == 0 || d->position % g.writesize != 0 || length % g.writesize != 0)) {
    return fail(EINVAL);
  }
  if (is_nand(p) && !p.weak_pages.empty() && g.writesize != 0) {
    // The loop does not stop at the first worn page: the other pages in the request still lose one
    // use, even though the whole write then fails and programs nothing.
    bool worn_out = false;
    for (uint64_t at = d->position; at < d->position + length; at += g.writesize)
      if (!wear(p.weak_pages, static_cast<uint32_t>(at / g.writesize))) worn_out = true;
    if (worn_out) return fail(EIO);
  }
  if (p.keep_storage) {
    program(p.data.data() + d->position, static_cast<const uint8_t*>(bytes), length);
    keep_stuck_cells(p);
  }
  if (p.program_ns_per_byte > 0) program_time(p.program_ns_per_byte * double(length));
  // Recorded before the position moves, with the length after any cut, so the event describes what
  // was really programmed. Writes that failed above leave no event.
  record(p, EmuEvent::kWrite, static_cast<uint32_t>(d->position), static_cast<uint32_t>(length));
  count_programs(p, pages_covered(g, d->position, length));
  d->position += length;
  p.bytes_written += length;
  maybe_raise(p, EmuEvent::kWrite, index);
  return static_cast<ssize_t>(length);
}

}  // namespace

// --- geometries -------------------------------------------------------------

EmuGeometry emu_nand_2048(uint32_t size) { return {MTD_NANDFLASH, size, 128 * EMU_KIB, 2048, 64}; }
EmuGeometry emu_nand_512(uint32_t size) { return {MTD_NANDFLASH, size, 16 * EMU_KIB, 512, 16}; }
EmuGeometry emu_nand_256(uint32_t size) { return {MTD_NANDFLASH, size, 4 * EMU_KIB, 256, 8}; }
EmuGeometry emu_nand_4096(uint32_t size) { return {MTD_NANDFLASH, size, 256 * EMU_KIB, 4096, 128}; }
// The OOB size is 0, so the partition gets no OOB storage and the OOB calls answer EOPNOTSUPP for
// it.
EmuGeometry emu_nor(uint32_t size, uint32_t erasesize, uint32_t writesize, uint8_t type) {
  return {type, size, erasesize, writesize, 0};
}
EmuGeometry emu_ram(uint32_t size) { return {MTD_RAM, size, 64 * EMU_KIB, 1, 0}; }

// --- partitions -------------------------------------------------------------

void EmuPartition::fill(uint8_t value) {
  // std::fill, not memset: a partition without OOB bytes has no storage.
  std::fill(data.begin(), data.end(), value);
  // Sets the cells directly, without program or the stuck bits, so it can raise bits and makes no
  // event or count.
  std::fill(oob.begin(), oob.end(), value);
}

// The range must lie within the stored data; nothing is checked here, and a partition without
// storage holds no bytes to copy.
std::vector<uint8_t> EmuPartition::bytes(uint32_t offset, uint32_t length) const {
  return std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + length);
}

// OOB bytes of successive pages lie back to back: with 64 per page, page 3 is bytes 192 to 255.
// The page must exist and the partition must keep storage.
std::vector<uint8_t> EmuPartition::page_oob(uint32_t page) const {
  const uint32_t n = geometry.oobsize;
  return std::vector<uint8_t>(oob.begin() + size_t(page) * n, oob.begin() + size_t(page + 1) * n);
}

EmuPartition& emu_add_partition(int number, const EmuGeometry& geometry, bool keep_storage) {
  auto p = std::make_unique<EmuPartition>();
  p->number = number;
  p->geometry = geometry;
  p->keep_storage = keep_storage;
  if (keep_storage) {
    p->data.assign(geometry.size, EMU_OLD_CONTENT);
    // A writesize of 0 means no pages and so no OOB storage. A 1 MiB chip with 2048/64 pages has
    // 512 pages and 32768 OOB bytes.
    const uint32_t pages = geometry.writesize ? geometry.size / geometry.writesize : 0;
    p->oob.assign(size_t(pages) * geometry.oobsize, EMU_OLD_CONTENT);
  }
  set_oob_layout(p.get());
  EmuPartition& ref = *p;
  // Registering a number again destroys the earlier partition, so no descriptor or reference to it
  // may still be in use. The returned reference lasts until then or until emu_reset.
  state().partitions[number] = std::move(p);
  return ref;
}

EmuPartition* emu_partition(int number) {
  auto it = state().partitions.find(number);
  return it == state().partitions.end() ? nullptr : it->second.get();
}

void emu_reset() {
  EmuState& s = state();
  // The keys are real descriptors on /dev/null, so they have to be closed and not just forgotten.
  // The entries go before the partitions they point to.
  for (auto& [fd, device] : s.open) ::close(fd);
  s.open.clear();
  s.partitions.clear();
  s.open_log.clear();
  s.file_fault = EmuWriteFault{};
  s.file_writes = 0;
  s.file_read_fault = EmuReadFault{};
  s.file_reads = 0;
  emu_ubi_reset();
}

int emu_open_descriptors() { return static_cast<int>(state().open.size()); }
const std::vector<std::string>& emu_open_log() { return state().open_log; }
// Returns the live setting, so a test arms the fault by assigning to the result. The index it is
// compared with is the running count of emu_file_writes, not one that restarts at arming.
EmuWriteFault& emu_file_write_fault() { return state().file_fault; }
int emu_file_writes() { return state().file_writes; }
EmuReadFault& emu_file_read_fault() { return state().file_read_fault; }
int emu_file_reads() { return state().file_reads; }

// --- the platform layer -----------------------------------------------------

int mtd_platform_open(const char* path, int flags, mode_t mode) {
  EmuState& s = state();
  // Logged before the path is examined, so regular files and opens that fail appear too.
  s.open_log.emplace_back(path);
  int number;
  if (!parse_device_path(path, &number)) return ::open(path, flags, mode);
  EmuPartition* p = emu_partition(number);
  if (p == nullptr) return fail(ENOENT);
  // A real descriptor gives each emulated open a number of its own that no
  // other open can take while it lasts.
  // Its close-on-exec flag is the caller's, like a device's descriptor.
  const int fd = ::open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return -1;
  // Every open starts at position 0 without the lock, whatever other descriptors on the partition
  // have done.
  s.open[fd] = OpenDevice{p, 0, false};
  p->opens += 1;
  return fd;
}

int mtd_platform_close(int fd) {
  EmuState& s = state();
  // Forgets the entry before closing, as the system may give the same number to a later regular
  // file, which must not be taken for a device. Dropping the entry also releases the lock; for a
  // descriptor not emulated it does nothing.
  s.open.erase(fd);
  return ::close(fd);
}

// flock's rule: one exclusive holder per partition among the open
// descriptors; the lock goes with its descriptor's close.
int mtd_platform_lock(int fd) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::flock(fd, LOCK_EX | LOCK_NB);
  for (const auto& [other_fd, other] : state().open) {
    // The descriptor itself is skipped, so locking it twice succeeds, as with flock, and counts
    // twice in `locks`.
    if (other_fd != fd && other.partition == d->partition && other.locked) return fail(EWOULDBLOCK);
  }
  d->locked = true;
  d->partition->locks += 1;
  return 0;
}

int mtd_platform_get_info(int fd, mtd_info_user* info) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::ioctl(fd, MEMGETINFO, info);
  EmuPartition& p = *d->partition;
  if (p.get_info_errno) return fail(p.get_info_errno);
  const EmuGeometry& g = p.geometry;
  *info = mtd_info_answer(MtdGeometry{g.type, g.size, g.erasesize, g.writesize, g.oobsize});
  return 0;
}

int mtd_platform_erase(int fd, const erase_info_user* erase) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) {
    // The request is const here while ioctl takes a writable argument, so the kernel gets a copy.
    erase_info_user copy = *erase;
    return ::ioctl(fd, MEMERASE, &copy);
  }
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  const int index = p.erases++;
  // Recorded before validation, so a refused erase still shows in the events; `erased` lists the
  // blocks that were really erased.
  record(p, EmuEvent::kErase, erase->start, erase->length);
  // Comparing with the space left avoids a 32-bit wrap of start + length. On a 1 MiB chip, start
  // 0xE0000 leaves 0x20000, so a length of 0x40000 is refused.
  if (erase->start >= g.size || erase->length > g.size - erase->start) return fail(EINVAL);
  if (g.erasesize == 0 || erase->start % g.erasesize != 0 || erase->length % g.erasesize != 0) return fail(EINVAL);
  const uint64_t end = uint64_t(erase->start) + erase->length;
  // Blocks go one at a time, so when one fails, those before it stay erased and counted, and those
  // after it are untouched.
  for (uint32_t at = erase->start; at < end; at += g.erasesize) {
    const uint32_t block = at / g.erasesize;
    // The NAND layer refuses to erase a bad block: that would destroy its marker.
    if (is_nand(p) && p.bad_blocks.count(block)) return fail(EIO);
    if (static_cast<int>(block) == p.erase_fail_block) return fail(EIO);
    // Wear comes after the bad-block and configured-failure checks, so an erase refused by those
    // does not use up the block.
    if (is_nand(p) && !wear(p.weak_blocks, block)) return fail(EIO);
    if (p.keep_storage) {
      std::memset(p.data.data() + at, 0xFF, g.erasesize);
      if (g.oobsize) {
        // With 128 KiB blocks and 2048/64 pages, the block at 0x20000 starts at page 64, so the
        // 4096 OOB bytes from offset 4096 are set.
        const size_t first_page = at / g.writesize;
        std::memset(p.oob.data() + first_page * g.oobsize, 0xFF, size_t(g.erasesize / g.writesize) * g.oobsize);
      }
    }
    if (p.record_history) p.erased.push_back(at);
    p.erase_blocks += 1;
    p.modelled_ns += p.costs.erase_ns;
  }
  if (p.keep_storage) keep_stuck_cells(p);
  maybe_raise(p, EmuEvent::kErase, index);
  return 0;
}

int mtd_platform_set_bad_block(int fd, const loff_t* offset) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) {
    loff_t copy = *offset;
    return ::ioctl(fd, MEMSETBADBLOCK, &copy);
  }
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  record(p, EmuEvent::kSetBadBlock, static_cast<uint32_t>(*offset), 0);
  if (!is_nand(p)) return fail(EOPNOTSUPP);
  if (*offset < 0 || static_cast<uint64_t>(*offset) >= g.size || g.erasesize == 0) return fail(EINVAL);
  // Any offset inside a block marks that block: 0x21000 with 128 KiB blocks gives block 1. Marking
  // twice changes nothing, and the data and OOB cells are left alone.
  p.bad_blocks.insert(static_cast<uint32_t>(*offset / g.erasesize));
  return 0;
}

int mtd_platform_get_bad_block(int fd, const loff_t* offset) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) {
    loff_t copy = *offset;
    return ::ioctl(fd, MEMGETBADBLOCK, &copy);
  }
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  if (p.record_history) p.bad_block_queries.push_back(static_cast<uint32_t>(*offset));
  record(p, EmuEvent::kBadBlockQuery, static_cast<uint32_t>(*offset), 0);
  if (p.bad_block_errno) return fail(p.bad_block_errno);
  if (*offset < 0 || static_cast<uint64_t>(*offset) >= g.size) return fail(EINVAL);
  if (g.erasesize == 0) return 0;
  // Answers from the set of marked blocks, not from OOB bytes, so programming an OOB area does not
  // make a block bad.
  return p.bad_blocks.count(static_cast<uint32_t>(*offset / g.erasesize)) ? 1 : 0;
}

int mtd_platform_get_oob_sel(int fd, nand_oobinfo* info) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::ioctl(fd, MEMGETOOBSEL, info);
  EmuPartition& p = *d->partition;
  // set_oob_layout chose this errno from the geometry at registration; a test may overwrite it
  // afterwards.
  if (p.oob_sel_errno) return fail(p.oob_sel_errno);
  *info = p.oob_layout;
  return 0;
}

int mtd_platform_write_oob(int fd, const mtd_oob_buf* oob) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) {
    mtd_oob_buf copy = *oob;
    return ::ioctl(fd, MEMWRITEOOB, &copy);
  }
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  p.write_oobs += 1;
  record(p, EmuEvent::kWriteOob, oob->start, oob->length);
  if (p.write_oob_errno) return fail(p.write_oob_errno);
  if (!is_nand(p) || g.oobsize == 0) return fail(EOPNOTSUPP);
  if (oob->length > 4096 || oob->start >= g.size) return fail(EINVAL);
  // The start address carries two things: the page, and in its low bits the offset within that
  // page's OOB area. With 2048-byte pages, 0x1008 means page 2, OOB byte 8. The mask needs
  // writesize to be a power of two.
  const uint32_t in_page = oob->start & (g.writesize - 1);
  // A request may not run on into the next page's OOB: from byte 8 of 64, at most 56 bytes fit.
  if (in_page + oob->length > g.oobsize) return fail(EINVAL);
  // Programming the OOB area is a program of its page.
  if (!wear(p.weak_pages, oob->start / g.writesize)) return fail(EIO);
  count_programs(p, 1);
  if (p.keep_storage) {
    const size_t page = oob->start / g.writesize;
    program(p.oob.data() + page * g.oobsize + in_page, oob->ptr, oob->length);
    keep_stuck_cells(p);
  }
  return 0;
}

int mtd_platform_ecc_stats(int fd, mtd_ecc_stats* stats) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::ioctl(fd, ECCGETSTATS, stats);
  EmuPartition& p = *d->partition;
  if (p.ecc_stats_errno) return fail(p.ecc_stats_errno);
  *stats = mtd_ecc_stats{};
  stats->corrected = p.ecc_corrected;
  stats->failed = p.ecc_failed;
  stats->badblocks = static_cast<uint32_t>(p.bad_blocks.size());
  return 0;
}

int mtd_platform_find_named(const char* name) {
  int found = -1;
  for (const auto& [number, p] : state().partitions) {
    // Unnamed partitions are skipped first, so asking for an empty name cannot find one.
    if (p->name.empty() || p->name != name) continue;
    // The search goes on after a match for this reason: a name carried by two partitions is an
    // error, not a choice of the lower number.
    if (found >= 0) return fail(ENOTUNIQ);
    found = number;
  }
  // Number 0 is a valid partition, so the not-found marker is -1 and the test is >= 0.
  return found >= 0 ? found : fail(ENOENT);
}

int mtd_platform_truncate(int fd, off_t length) {
  // A partition has the size it has.
  if (find_open(fd) != nullptr) return fail(EINVAL);
  return ::ftruncate(fd, length);
}

off_t mtd_platform_lseek(int fd, off_t offset, int whence) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::lseek(fd, offset, whence);
  EmuPartition& p = *d->partition;
  p.lseeks += 1;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(d->position);
  else if (whence == SEEK_END) base = p.geometry.size;
  else if (whence != SEEK_SET) return fail(EINVAL);
  const int64_t target = base + offset;
  // The end itself is a valid target: a read there returns 0 and a write fails with ENOSPC. A
  // refused seek keeps the old position.
  if (target < 0 || target > static_cast<int64_t>(p.geometry.size)) return fail(EINVAL);
  d->position = static_cast<uint64_t>(target);
  record(p, EmuEvent::kLseek, static_cast<uint32_t>(target), 0);
  return static_cast<off_t>(target);
}

ssize_t mtd_platform_write(int fd, const void* data, size_t length) {
  OpenDevice* d = find_open(fd);
  if (d != nullptr) return device_write(d, data, length);
  EmuState& s = state();
  const int index = s.file_writes++;
  ssize_t faulted;
  if (apply_write_fault(s.file_fault, index, length, &faulted)) {
    if (faulted < 0) return -1;
    // Really writes the shortened part, so the file's content and offset agree with the count the
    // caller gets.
    return ::write(fd, data, static_cast<size_t>(faulted));
  }
  return ::write(fd, data, length);
}

int mtd_platform_read_oob(int fd, mtd_oob_buf* oob) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) return ::ioctl(fd, MEMREADOOB, oob);
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  record(p, EmuEvent::kReadOob, oob->start, oob->length);
  if (read_faulted(p, nullptr)) return -1;
  if (!is_nand(p) || g.oobsize == 0) return fail(EOPNOTSUPP);
  if (oob->length > 4096 || oob->start >= g.size) return fail(EINVAL);
  const uint32_t in_page = oob->start & (g.writesize - 1);
  if (in_page + oob->length > g.oobsize) return fail(EINVAL);
  const size_t page = oob->start / g.writesize;
  count_reads(p, 1);
  if (p.keep_storage) {
    std::memcpy(oob->ptr, p.oob.data() + page * g.oobsize + in_page, oob->length);
  } else {
    // A chip without storage answers as if erased, whatever was programmed before.
    std::memset(oob->ptr, 0xFF, oob->length);
  }
  return 0;
}

ssize_t mtd_platform_read(int fd, void* data, size_t length) {
  OpenDevice* d = find_open(fd);
  if (d == nullptr) {
    EmuState& s = state();
    // The increment sits in the comparison, so the count advances on every pass-through read,
    // faulted or not.
    if (s.file_read_fault.at == s.file_reads++) {
      if (s.file_read_fault.error != 0) return fail(s.file_read_fault.error);
      length = std::min(length, s.file_read_fault.short_length);
    }
    return ::read(fd, data, length);
  }
  EmuPartition& p = *d->partition;
  const EmuGeometry& g = p.geometry;
  // Holds the length asked for, before a fault or the end of the partition cuts it; a write event
  // holds the length done.
  record(p, EmuEvent::kRead, static_cast<uint32_t>(d->position), static_cast<uint32_t>(length));
  if (read_faulted(p, &length)) return -1;
  if (d->position >= g.size) return 0;
  if (length > g.size - d->position) length = g.size - d->position;
  count_reads(p, pages_covered(g, d->position, length));
  if (p.keep_storage) {
    std::memcpy(data, p.data.data() + d->position, length);
  } else {
    std::memset(data, 0xFF, length);
  }
  if (is_nand(p) && g.writesize != 0) {
    for (const auto& [page, reads] : p.grave_pages) {
      const uint64_t start = uint64_t(page) * g.writesize;
      // Skips pages outside the read. A partial overlap is enough to count as a read of the page
      // and use up one of its good reads.
      if (start + g.writesize <= d->position || start >= d->position + length) continue;
      if (!wear(p.grave_pages, page)) {
        p.ecc_failed += 1;
        if (!p.grave_damages_data) continue;
        // Steps from the start of the page, not of the read, so the same bytes are damaged
        // whichever offset the caller reads from: 8 of them in a 2048-byte page. The flip is made
        // in the caller's buffer, and the stored cells keep their value.
        for (uint64_t at = start; at < start + g.writesize; at += 256)
          if (at >= d->position && at < d->position + length) static_cast<uint8_t*>(data)[at - d->position] ^= 0x01;
      }
    }
  }
  d->position += length;
  return static_cast<ssize_t>(length);
}
