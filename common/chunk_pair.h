// SPDX-License-Identifier: Apache-2.0
// The last two chunks an image reader has read, in buffers of its own: a
// header that straddles two chunks is read from both, and a stream's walk
// looks at a header before it reads it. The older one is refilled while the
// newer one is kept.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/heap_buffer.h"

struct ChunkPair {
  struct Slot {
    uint64_t start = UINT64_MAX;  // the image position of data[0]; UINT64_MAX: empty
    uint32_t length = 0;
    uint8_t* data = nullptr;
  };

  explicit ChunkPair(uint32_t chunk_size) : buffers(2 * size_t(chunk_size)), chunk_size_(chunk_size) { empty(); }

  // False when the buffers could not be allocated.
  explicit operator bool() const { return bool(buffers); }

  // Both slots empty.
  void empty();

  // The slot to refill next: the older one, still holding its bytes.
  Slot& older() { return slots[1 - newest]; }

  // The older slot emptied before it is refilled, so that a failed refill
  // leaves nothing behind that looks held.
  Slot& refill();

  // The refilled slot holds length bytes from start and becomes the newer.
  void hold(Slot* slot, uint64_t start, uint32_t length);

  // The slot whose bytes include position at, or null.
  const Slot* holding(uint64_t at) const;

  // Copies up to n bytes from at out of the slot that holds at; the count
  // (never 0 for n > 0), or -1 when no slot holds it.
  ssize_t copy(uint64_t at, uint8_t* data, size_t n) const;

  HeapBuffer buffers;
  Slot slots[2];
  int newest = 0;

 private:
  uint32_t chunk_size_;
};
