// SPDX-License-Identifier: Apache-2.0
// The platform layer on a real device: each call is the system call itself.
// A path or descriptor of a described partition gets that partition's own
// answer instead (flash/described/mtd_platform_described.h says which).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "flash/mtd/mtd_platform.h"
#include "flash/described/mtd_platform_described.h"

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
