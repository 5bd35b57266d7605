// SPDX-License-Identifier: Apache-2.0
// The UBI door on the running kernel: /sys/class/ubi/ubiN/mtd_num tells
// which MTD partition UBI device N is attached to.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flash/ubi/ubi_platform.h"

namespace {

constexpr char kUbiClass[] = "/sys/class/ubi";

// "ubi<digits>" exactly: the devices; "ubi0_3" are their volumes.
bool device_entry(const char* name, int* number) {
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

}  // namespace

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
    if (read_number(path, &mtd) && mtd == mtd_number) {
      found = number;
      break;
    }
  }
  closedir(dir);
  if (found < 0) errno = ENOENT;
  return found;
}
