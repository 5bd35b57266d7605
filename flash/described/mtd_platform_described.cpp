// SPDX-License-Identifier: Apache-2.0
#include "flash/described/mtd_platform_described.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/number.h"
#include "flash/described/mtd_info_answer.h"

namespace {

constexpr char kDevicePrefix[] = "/dev/mtd";

struct OpenPartition {
  int fd;
  const MtdChipPart* part;
  off_t position;
};

MtdChip described;
bool active = false;
std::vector<OpenPartition> open_partitions;

OpenPartition* find_open(int fd) {
  for (OpenPartition& p : open_partitions)
    if (p.fd == fd) return &p;
  return nullptr;
}

// The number of "/dev/mtd<N>" exactly as "%d" prints it; false for any
// other name under the prefix (mtdblock devices, leading zeros, ...).
bool device_number(const char* path, int32_t* number) {
  const char* p = path + sizeof kDevicePrefix - 1;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9' || (*p == '0' && p[1] != '\0')) return false;
  uint64_t value = 0;
  size_t used = 0;
  if (bk_read_digits(p, false, uint64_t(INT32_MAX) + 1, &value, &used) != BkDigits::kRead || p[used] != '\0') {
    return false;
  }
  const int64_t signed_value = negative ? -int64_t(value) : int64_t(value);
  if (signed_value > INT32_MAX) return false;
  *number = static_cast<int32_t>(signed_value);
  return true;
}


int fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

void mtd_platform_describe(const MtdChip& chip) {
  described = chip;
  active = true;
}

bool mtd_described_active() { return active; }

int mtd_described_find_named(const char* name) {
  int found = -1;
  for (const MtdChipPart& part : described.parts) {
    if (part.name != name) continue;
    if (found >= 0) return fail(ENOTUNIQ);
    found = part.number;
  }
  return found >= 0 ? found : fail(ENOENT);
}

bool mtd_described_path(const char* path) {
  return active && std::strncmp(path, kDevicePrefix, sizeof kDevicePrefix - 1) == 0;
}

bool mtd_described_fd(int fd) { return !open_partitions.empty() && find_open(fd) != nullptr; }

int mtd_described_open(const char* path) {
  int32_t number = 0;
  const MtdChipPart* part = device_number(path, &number) ? mtd_chip_find(described, number) : nullptr;
  if (part == nullptr) return fail(ENOENT);
  // A descriptor of its own, so that its number can never be that of a
  // simulation file opened beside it.
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  open_partitions.push_back({fd, part, 0});
  return fd;
}

int mtd_described_close(int fd) {
  for (size_t i = 0; i < open_partitions.size(); ++i) {
    if (open_partitions[i].fd == fd) {
      open_partitions.erase(open_partitions.begin() + long(i));
      return ::close(fd);
    }
  }
  return fail(EBADF);
}

int mtd_described_get_info(int fd, mtd_info_user* info) {
  const MtdChipPart& part = *find_open(fd)->part;
  *info = mtd_info_answer(MtdGeometry{part.type, part.size, part.erasesize, part.writesize, part.oobsize});
  return 0;
}

int mtd_described_get_bad_block(int fd, const loff_t* offset) {
  const MtdChipPart& part = *find_open(fd)->part;
  if (*offset < 0 || *offset >= loff_t(part.size)) return fail(EINVAL);
  // Flash without bad-block handling answers 0, as the kernel does.
  if (!mtd_type_is_nand(part.type)) return 0;
  const uint32_t block = static_cast<uint32_t>(*offset / part.erasesize);
  for (uint32_t bad : part.bad_blocks)
    if (bad == block) return 1;
  return 0;
}

int mtd_described_get_oob_sel(int fd, nand_oobinfo* info) {
  const MtdChipPart& part = *find_open(fd)->part;
  if (!mtd_type_is_nand(part.type)) return fail(EOPNOTSUPP);
  if (!part.oob_layout_known) return fail(EINVAL);
  *info = part.oob_layout;
  return 0;
}

off_t mtd_described_lseek(int fd, off_t offset, int whence) {
  OpenPartition& open = *find_open(fd);
  switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: offset += open.position; break;
    case SEEK_END: offset += off_t(open.part->size); break;
    default: return fail(EINVAL);
  }
  if (offset < 0 || offset > off_t(open.part->size)) return fail(EINVAL);
  open.position = offset;
  return offset;
}

// A dry run writes no device, so it never asks; and a described partition
// has nothing to share with another run.
int mtd_described_lock(int) { return 0; }

int mtd_described_refuse_write(int) { return fail(EROFS); }

// A described partition holds no data to read.
int mtd_described_refuse_read(int) { return fail(ENXIO); }
