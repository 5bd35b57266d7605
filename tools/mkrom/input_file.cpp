// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

bool mkrom_input_open(const std::string& path, const std::string& origin, InputFile* in) {
  in->origin = &origin;
  in->path = path;
  in->fd.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in->fd.valid()) {
    mkrom_error(MKROM_MSG_INPUT_OPEN, origin.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (fstat(in->fd.get(), &st) != 0) {
    mkrom_error(MKROM_MSG_INPUT_READ, origin.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    mkrom_error(MKROM_MSG_INPUT_KIND, origin.c_str(), path.c_str());
    return false;
  }
  in->size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : MKROM_SIZE_UNKNOWN;
  in->consumed = 0;
  return true;
}

bool mkrom_input_check(const std::string& path, const std::string& origin, uint64_t* size) {
  *size = MKROM_SIZE_UNKNOWN;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    mkrom_error(MKROM_MSG_INPUT_OPEN, origin.c_str(), path.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;
  // Opening a regular file or a directory has no side effect, and shows a
  // missing permission now rather than after the blocks before it.
  InputFile in;
  if (!mkrom_input_open(path, origin, &in)) return false;
  *size = in.size;
  return true;
}

ssize_t mkrom_input_read(InputFile* in, void* data, size_t length) {
  for (;;) {
    ssize_t n = read(in->fd.get(), data, length);
    if (n >= 0) {
      in->consumed += static_cast<uint64_t>(n);
      return n;
    }
    if (errno != EINTR) {
      mkrom_error(MKROM_MSG_INPUT_READ, in->origin->c_str(), in->path.c_str(), std::strerror(errno));
      return BK_ERRNO;
    }
  }
}

ssize_t mkrom_input_read_full(InputFile* in, void* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = mkrom_input_read(in, static_cast<uint8_t*>(data) + done, length - done);
    if (n < 0) return BK_ERRNO;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}
