// SPDX-License-Identifier: Apache-2.0
// Small owners for descriptors and heap buffers, so that "closed and released
// on every return path" holds by construction.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A malloc'd buffer; malloc's alignment satisfies the 4-byte rule of crc32
// and sum32. Allocation failure leaves data() null for the caller to report.
class HeapBuffer {
 public:
  explicit HeapBuffer(size_t size) : data_(static_cast<unsigned char*>(std::malloc(size ? size : 1))) {}
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer() { std::free(data_); }

  unsigned char* data() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  unsigned char* data_;
};
