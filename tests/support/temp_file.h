// SPDX-License-Identifier: Apache-2.0
// Anonymous temporary files for tests: a read-write file that holds given
// bytes and is already unlinked, and everything a descriptor's file holds.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "common/image_reader.h"
#include "common/unique_fd.h"

// A read-write file that is already unlinked, holding bytes, positioned at 0.
inline UniqueFd temp_fd(const std::vector<uint8_t>& bytes = {}) {
  char path[] = "/tmp/burnkit-test-file-XXXXXX";
  UniqueFd fd(mkstemp(path));
  unlink(path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Everything in the file behind fd, from position 0, whatever its position.
inline std::vector<uint8_t> fd_bytes(int fd) {
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.insert(out.end(), buf, buf + n);
    at += n;
  }
  return out;
}

// The image reader of a plain file over fd, for the one call it is made in:
// codec_copy(PlainImage(in.get()), ...). The descriptor stays the caller's.
class PlainImage {
 public:
  explicit PlainImage(int fd) : reader_(fd) {}
  operator ImageReader&() { return reader_; }  // NOLINT: stands in for the reader

 private:
  FileReader reader_;
};
