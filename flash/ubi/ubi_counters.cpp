// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_counters.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "common/report.h"
#include "common/result.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/ubi/ubi_texts.h"

namespace {

// The EC header of the erase block at offset, when it can be read.
bool read_header(int fd, uint32_t offset, UbiEcHeader* out) {
  uint8_t bytes[UBI_EC_HEADER_SIZE];
  if (mtd_platform_lseek(fd, offset, SEEK_SET) < 0) return false;
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop collects all 64; an error or an early
  // end makes the header unreadable.
  while (got < sizeof bytes) {
    const ssize_t n = mtd_platform_read(fd, bytes + got, sizeof bytes - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return ubi_ec_header_decode(bytes, out);
}

// Only known blocks count: counters 10, 11 and 13 sum to 34 and give a mean of 11.
void summarise(UbiCounters* out) {
  uint64_t sum = 0;
  std::map<uint32_t, uint32_t> offsets;
  for (const UbiBlockState& b : out->blocks) {
    if (!b.known) continue;
    sum += b.header.counter;
    offsets[b.header.vid_header_offset] += 1;
  }
  out->mean = out->known != 0 ? sum / out->known : 0;
  uint32_t most = 0;
  for (const auto& [offset, count] : offsets) {
    // The map runs in ascending order and the comparison is strict, so on a tie the smaller offset
    // wins: one header each for 512 and 2048 gives 512.
    if (count > most) {
      most = count;
      out->vid_header_offset = offset;
    }
  }
}

}  // namespace

int ubi_read_counters(int fd, const UbiPartitionGeometry& g, UbiCounters* out) {
  *out = UbiCounters{};
  if (g.erasesize == 0) return BK_OK;
  const uint32_t count = g.size / g.erasesize;
  out->blocks.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    UbiBlockState& b = out->blocks[i];
    const loff_t at = loff_t(i) * g.erasesize;
    // Asked before any read, so a bad block is counted but its pages are left alone and it stays
    // out of the mean.
    const int answer = mtd_platform_get_bad_block(fd, &at);
    if (answer < 0) {
      bk_report(UBI_MSG_BAD_QUERY_FAILED);
      return BK_ERRNO;
    }
    if (answer > 0) {
      b.bad = true;
      out->bad += 1;
      continue;
    }
    b.known = read_header(fd, uint32_t(at), &b.header);
    if (b.known) out->known += 1;
  }
  summarise(out);
  return BK_OK;
}

uint64_t ubi_next_counter(const UbiCounters& counters, uint32_t block) {
  const UbiBlockState& b = counters.blocks[block];
  const uint64_t old = b.known ? b.header.counter : counters.mean;
  // Testing with >= also brings a stored counter that is already above the limit down to it.
  return old >= UBI_EC_COUNTER_MAX ? UBI_EC_COUNTER_MAX : old + 1;
}
