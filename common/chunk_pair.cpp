// SPDX-License-Identifier: Apache-2.0
#include "common/chunk_pair.h"

#include <cstring>

void ChunkPair::empty() {
  uint8_t* data = buffers.data();
  slots[0] = {UINT64_MAX, 0, data};
  slots[1] = {UINT64_MAX, 0, data != nullptr ? data + chunk_size_ : nullptr};
  newest = 0;
}

ChunkPair::Slot& ChunkPair::refill() {
  Slot& slot = older();
  slot.start = UINT64_MAX;
  slot.length = 0;
  return slot;
}

void ChunkPair::hold(Slot* slot, uint64_t start, uint32_t length) {
  slot->start = start;
  slot->length = length;
  newest = slot == &slots[0] ? 0 : 1;
}

const ChunkPair::Slot* ChunkPair::holding(uint64_t at) const {
  for (const Slot& s : slots) {
    if (s.start != UINT64_MAX && at >= s.start && at < s.start + s.length) return &s;
  }
  return nullptr;
}

ssize_t ChunkPair::copy(uint64_t at, uint8_t* data, size_t n) const {
  const Slot* s = holding(at);
  if (s == nullptr) return -1;
  const size_t within = static_cast<size_t>(at - s->start);
  size_t take = s->length - within;
  if (take > n) take = n;
  std::memcpy(data, s->data + within, take);
  return static_cast<ssize_t>(take);
}
