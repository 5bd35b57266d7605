// SPDX-License-Identifier: Apache-2.0
// The platform layer on a real device: each call is the system call itself.
// A path or descriptor of a described partition gets that partition's own
// answer instead (flash/described/mtd_platform_described.h says which).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "flash/mtd/mtd_names.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/described/mtd_platform_described.h"

namespace {

// Far more than the listing of any device's partitions.
constexpr size_t kListingMax = 64 * 1024;

bool read_small_file(const char* path, std::string* text) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  text->resize(kListingMax);
  const ssize_t n = bk_read_full(fd.get(), text->data(), text->size());
  if (n < 0) return false;
  text->resize(size_t(n));
  return true;
}

// Without /proc (an initramfs that mounts only sysfs), the same listing
// from /sys/class/mtd/mtd<N>/name, one "mtdN: 0 0 "NAME"" line each.
std::string listing_from_sysfs() {
  std::string listing;
  DIR* dir = ::opendir("/sys/class/mtd");
  if (dir == nullptr) return listing;
  while (const dirent* entry = ::readdir(dir)) {
    const char* n = entry->d_name;
    // mtd<N> only: mtd<N>ro is the read-only twin of the same partition.
    if (std::strncmp(n, "mtd", 3) != 0 || n[3] == '\0' || std::strspn(n + 3, "0123456789") != std::strlen(n + 3)) {
      continue;
    }
    std::string name;
    if (!read_small_file(("/sys/class/mtd/" + std::string(n) + "/name").c_str(), &name)) continue;
    if (!name.empty() && name.back() == '\n') name.pop_back();
    listing += std::string(n) + ": 0 0 \"" + name + "\"\n";
  }
  ::closedir(dir);
  return listing;
}

}  // namespace

int mtd_platform_open(const char* path, int flags, mode_t mode) {
  if (mtd_described_path(path)) return mtd_described_open(path);
  return ::open(path, flags, mode);
}

int mtd_platform_close(int fd) {
  if (mtd_described_fd(fd)) return mtd_described_close(fd);
  return ::close(fd);
}

int mtd_platform_lock(int fd) {
  if (mtd_described_fd(fd)) return mtd_described_lock(fd);
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

int mtd_platform_get_info(int fd, mtd_info_user* info) {
  if (mtd_described_fd(fd)) return mtd_described_get_info(fd, info);
  return ::ioctl(fd, MEMGETINFO, info);
}

int mtd_platform_erase(int fd, const erase_info_user* erase) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_write(fd);
  // The kernel only reads the record; the ioctl prototype just lacks const.
  erase_info_user copy = *erase;
  return ::ioctl(fd, MEMERASE, &copy);
}

int mtd_platform_get_bad_block(int fd, const loff_t* offset) {
  if (mtd_described_fd(fd)) return mtd_described_get_bad_block(fd, offset);
  loff_t copy = *offset;
  return ::ioctl(fd, MEMGETBADBLOCK, &copy);
}

int mtd_platform_set_bad_block(int fd, const loff_t* offset) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_write(fd);
  loff_t copy = *offset;
  return ::ioctl(fd, MEMSETBADBLOCK, &copy);
}

int mtd_platform_get_oob_sel(int fd, nand_oobinfo* info) {
  if (mtd_described_fd(fd)) return mtd_described_get_oob_sel(fd, info);
  return ::ioctl(fd, MEMGETOOBSEL, info);
}

int mtd_platform_write_oob(int fd, const mtd_oob_buf* oob) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_write(fd);
  // MEMWRITEOOB writes the transferred length back into the record.
  mtd_oob_buf copy = *oob;
  return ::ioctl(fd, MEMWRITEOOB, &copy);
}

// The kernel writes the transferred length back into the record.
int mtd_platform_read_oob(int fd, mtd_oob_buf* oob) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_read(fd);
  return ::ioctl(fd, MEMREADOOB, oob);
}

// The counters only grow; a read whose `failed` count went up met an
// error that ECC could not correct, although read() handed the data over.
int mtd_platform_ecc_stats(int fd, mtd_ecc_stats* stats) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_read(fd);
  return ::ioctl(fd, ECCGETSTATS, stats);
}

off_t mtd_platform_lseek(int fd, off_t offset, int whence) {
  if (mtd_described_fd(fd)) return mtd_described_lseek(fd, offset, whence);
  return ::lseek(fd, offset, whence);
}

ssize_t mtd_platform_write(int fd, const void* data, size_t length) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_write(fd);
  return ::write(fd, data, length);
}

ssize_t mtd_platform_read(int fd, void* data, size_t length) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_read(fd);
  return ::read(fd, data, length);
}

int mtd_platform_truncate(int fd, off_t length) {
  if (mtd_described_fd(fd)) return mtd_described_refuse_write(fd);
  return ::ftruncate(fd, length);
}

int mtd_platform_find_named(const char* name) {
  if (mtd_described_active()) return mtd_described_find_named(name);
  std::string listing;
  if (!read_small_file("/proc/mtd", &listing)) listing = listing_from_sysfs();
  const int32_t number = mtd_names_find(listing, name);
  if (number == MTD_NAME_NOT_FOUND || number == MTD_NAME_NOT_UNIQUE) {
    errno = number == MTD_NAME_NOT_FOUND ? ENOENT : ENOTUNIQ;
    return -1;
  }
  return number;
}
