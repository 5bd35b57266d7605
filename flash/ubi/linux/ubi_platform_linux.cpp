// SPDX-License-Identifier: Apache-2.0
// The UBI door on the running kernel: /sys/class/ubi/ubiN/mtd_num tells
// which MTD partition UBI device N is attached to.
#include <dirent.h>
#include <fcntl.h>
#include <mtd/ubi-user.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flash/ubi/ubi_platform.h"

namespace {

// Answers questions about UBI devices and volumes by listing directories under /sys/class/ubi and
// reading the small attribute files in them, and hands opens, ioctls, writes and closes straight
// to the kernel. A volume update takes the calls in order: the device attached to the MTD
// partition, the volume and its node, the open, the announced byte count, the writes, the close.
// No state is kept between calls, so each lookup reads sysfs afresh.
constexpr char kUbiClass[] = "/sys/class/ubi";

// "ubi<digits>" exactly: the devices; "ubi0_3" are their volumes.
bool device_entry(const char* name, int* number) {
  // A bare "ubi" has to be turned away here, since the digit loop below would accept an empty
  // rest.
  if (std::strncmp(name, "ubi", 3) != 0 || name[3] == '\0') return false;
  for (const char* p = name + 3; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  *number = std::atoi(name + 3);
  return true;
}

bool read_number(const char* path, long* value) {
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  const bool read = std::fscanf(f, "%ld", value) == 1;
  std::fclose(f);
  return read;
}

// The first line of a sysfs attribute, without its line end.
bool read_line(const char* path, char* out, size_t size) {
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return false;
  // fgets stores at most size - 1 characters and a terminator, so a longer line is cut rather than
  // overrunning out.
  const bool read = std::fgets(out, int(size), f) != nullptr;
  std::fclose(f);
  if (!read) return false;
  out[std::strcspn(out, "\n")] = '\0';
  return true;
}

// "ubi<device>_<digits>": a volume of that device; *volume its number.
bool volume_entry(const char* name, int device, int* volume) {
  char prefix[32];
  // The closing underscore keeps devices apart: for device 1 the prefix "ubi1_" does not match
  // "ubi10_0".
  std::snprintf(prefix, sizeof prefix, "ubi%d_", device);
  const size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
  for (const char* p = name + n; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  *volume = std::atoi(name + n);
  return true;
}

}  // namespace

int ubi_platform_find_volume(int device, const char* name, UbiVolumeFacts* out) {
  char dir_path[64];
  std::snprintf(dir_path, sizeof dir_path, "%s/ubi%d", kUbiClass, device);
  DIR* dir = opendir(dir_path);
  if (dir == nullptr) return -1;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    int volume = 0;
    if (!volume_entry(entry->d_name, device, &volume)) continue;
    char path[384], value[160];
    std::snprintf(path, sizeof path, "%s/%s/name", dir_path, entry->d_name);
    if (!read_line(path, value, sizeof value) || std::strcmp(value, name) != 0) continue;
    long ebs = 0, eb_size = 0;
    std::snprintf(path, sizeof path, "%s/%s/reserved_ebs", dir_path, entry->d_name);
    const bool sized = read_number(path, &ebs);
    std::snprintf(path, sizeof path, "%s/%s/usable_eb_size", dir_path, entry->d_name);
    if (!sized || !read_number(path, &eb_size)) break;
    out->volume = volume;
    // Both factors are widened before the product: 40000 erase blocks of 126976 bytes make
    // 5079040000, more than 32 bits hold.
    out->bytes = uint64_t(ebs) * uint64_t(eb_size);
    std::snprintf(out->node, sizeof out->node, "/dev/ubi%d_%d", device, volume);
    found = true;
    break;
  }
  closedir(dir);
  // Set after closedir, which could otherwise change errno. When opendir fails, its own errno
  // reaches the caller instead.
  if (!found) errno = ENOENT;
  return found ? 0 : -1;
}

int ubi_platform_open_volume(const char* node) { return ::open(node, O_RDWR | O_CLOEXEC); }

int ubi_platform_start_update(int fd, int64_t bytes) {
  __s64 size = bytes;
  // The ioctl reads a 64-bit count through a pointer, hence the local copy.
  return ::ioctl(fd, UBI_IOCVOLUP, &size);
}

ssize_t ubi_platform_write(int fd, const void* data, size_t length) { return ::write(fd, data, length); }

int ubi_platform_close(int fd) { return ::close(fd); }

int ubi_platform_attached_device(int mtd_number) {
  DIR* dir = opendir(kUbiClass);
  if (dir == nullptr) {
    // No UBI in this kernel: nothing is attached.
    if (errno != ENOENT) return -1;
    errno = ENOENT;
    return -1;
  }
  int found = -1;
  while (const dirent* entry = readdir(dir)) {
    int number = 0;
    if (!device_entry(entry->d_name, &number)) continue;
    char path[320];
    std::snprintf(path, sizeof path, "%s/%s/mtd_num", kUbiClass, entry->d_name);
    long mtd = -1;
    // An entry whose mtd_num cannot be read is passed over and the search goes on.
    if (read_number(path, &mtd) && mtd == mtd_number) {
      found = number;
      break;
    }
  }
  closedir(dir);
  if (found < 0) errno = ENOENT;
  return found;
}
