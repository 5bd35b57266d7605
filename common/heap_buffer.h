// SPDX-License-Identifier: Apache-2.0
// The owner of a heap buffer, so that "released on every return path" holds
// by construction.
#pragma once

#include <cstddef>
#include <cstdlib>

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
