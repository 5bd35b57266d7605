// SPDX-License-Identifier: Apache-2.0
#include "trust/verified_reader.h"

#include <unistd.h>

#include <cerrno>

#include "common/whole_io.h"

// Reads chunk index into the older slot and checks it. The slot, or null
// with errno set (EBADMSG: it differs from its digest or is cut short).
const ChunkPair::Slot* VerifiedReader::load(uint64_t index) {
  ChunkPair::Slot& slot = chunks_.refill();
  const uint32_t length = trust_chunk_length(digests_->image_size, index);
  const uint64_t at = index * TRUST_CHUNK_SIZE;
  // A chunk cut short by the end of the file is refused like a changed one.
  const ssize_t got = stream_ ? bk_read_full(descriptor(), slot.data, length)
                              : bk_pread_full(descriptor(), slot.data, length, at);
  if (got < 0) return nullptr;
  if (!trust_chunk_matches(*digests_, index, slot.data, static_cast<size_t>(got))) {
    mark_changed(at);
    errno = EBADMSG;
    return nullptr;
  }
  chunks_.hold(&slot, at, length);
  return &slot;
}

// Chunk index from the thread that reads ahead. The slot; or null with
// errno set, ESPIPE when the chunk is behind that reader (a file then reads
// it itself).
const ChunkPair::Slot* VerifiedReader::take_ahead(uint64_t index) {
  ChunkPair::Slot& slot = chunks_.refill();
  const ssize_t got = trust_ahead_take(ahead_, index, slot.data);
  if (got < 0) {
    if (errno == EBADMSG) mark_changed(index * TRUST_CHUNK_SIZE);
    return nullptr;
  }
  chunks_.hold(&slot, index * TRUST_CHUNK_SIZE, static_cast<uint32_t>(got));
  if (stream_) stream_next_ = index + 1;
  return &slot;
}

const ChunkPair::Slot* VerifiedReader::chunk(uint64_t index) {
  if (const ChunkPair::Slot* s = chunks_.holding(index * TRUST_CHUNK_SIZE)) return s;
  if (!ahead_tried_) {
    ahead_tried_ = true;
    ahead_ = trust_ahead_start(descriptor(), stream_, digests_, stream_ ? stream_next_ : index);
  }
  if (ahead_ != nullptr) {
    if (const ChunkPair::Slot* s = take_ahead(index)) return s;
    if (errno != ESPIPE || stream_) return nullptr;
  }
  if (!stream_) return load(index);
  if (index < stream_next_) {
    errno = ESPIPE;  // a stream cannot go back further than it holds
    return nullptr;
  }
  // Chunks that no caller asks for are read and checked all the same: a
  // stream must be what was signed up to the point it is used.
  const ChunkPair::Slot* s = nullptr;
  while (stream_next_ <= index) {
    s = load(stream_next_);
    if (s == nullptr) return nullptr;
    stream_next_ += 1;
  }
  return s;
}

ssize_t VerifiedReader::read_at(uint64_t at, void* data, size_t n) {
  // Once a chunk was refused, nothing more is handed out.
  if (changed()) {
    errno = EBADMSG;
    return -1;
  }
  if (!chunks_) {
    errno = ENOMEM;
    return -1;
  }
  if (at >= digests_->image_size || n == 0) return 0;
  if (chunk(at / TRUST_CHUNK_SIZE) == nullptr) return -1;
  return chunks_.copy(at, static_cast<uint8_t*>(data), n);
}
