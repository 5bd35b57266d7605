// SPDX-License-Identifier: Apache-2.0
#include "trust/verified_source.h"

#include <unistd.h>

#include <cerrno>

#include "common/whole_io.h"

namespace {

// Reads up to length bytes into data: at position for a file, from where the
// stream stands otherwise. The count, short only at the end; -1 on failure.
ssize_t read_full(int fd, bool stream, uint8_t* data, size_t length, uint64_t position) {
  return stream ? bk_read_full(fd, data, length) : bk_pread_full(fd, data, length, position);
}

// Reads chunk index into the older slot and checks it. The slot, or null
// with errno set (EBADMSG: it differs from its digest or is cut short).
const ChunkPair::Slot* load(VerifiedSource* vs, uint64_t index) {
  ChunkPair::Slot& slot = vs->chunks.refill();
  const uint32_t length = trust_chunk_length(vs->digests->image_size, index);
  // A chunk cut short by the end of the file is refused like a changed one.
  const ssize_t got = read_full(vs->fd, vs->stream, slot.data, length, index * TRUST_CHUNK_SIZE);
  if (got < 0) return nullptr;
  if (!trust_chunk_matches(*vs->digests, index, slot.data, static_cast<size_t>(got))) {
    vs->source.changed = true;
    vs->source.changed_at = index * TRUST_CHUNK_SIZE;
    errno = EBADMSG;
    return nullptr;
  }
  vs->chunks.hold(&slot, index * TRUST_CHUNK_SIZE, length);
  return &slot;
}

// Chunk index from the thread that reads ahead. The slot; or null with
// errno set, ESPIPE when the chunk is behind that reader (a file then reads
// it itself).
const ChunkPair::Slot* take_ahead(VerifiedSource* vs, uint64_t index) {
  ChunkPair::Slot& slot = vs->chunks.refill();
  const ssize_t got = trust_ahead_take(vs->ahead, index, slot.data);
  if (got < 0) {
    if (errno == EBADMSG) {
      vs->source.changed = true;
      vs->source.changed_at = index * TRUST_CHUNK_SIZE;
    }
    return nullptr;
  }
  vs->chunks.hold(&slot, index * TRUST_CHUNK_SIZE, static_cast<uint32_t>(got));
  if (vs->stream) vs->stream_next = index + 1;
  return &slot;
}

const ChunkPair::Slot* chunk(VerifiedSource* vs, uint64_t index) {
  if (const ChunkPair::Slot* s = vs->chunks.holding(index * TRUST_CHUNK_SIZE)) return s;
  if (!vs->ahead_tried) {
    vs->ahead_tried = true;
    vs->ahead = trust_ahead_start(vs->fd, vs->stream, vs->digests, vs->stream ? vs->stream_next : index);
  }
  if (vs->ahead != nullptr) {
    if (const ChunkPair::Slot* s = take_ahead(vs, index)) return s;
    if (errno != ESPIPE || vs->stream) return nullptr;
  }
  if (!vs->stream) return load(vs, index);
  if (index < vs->stream_next) {
    errno = ESPIPE;  // a stream cannot go back further than it holds
    return nullptr;
  }
  // Chunks that no reader asks for are read and checked all the same: a
  // stream must be what was signed up to the point it is used.
  const ChunkPair::Slot* s = nullptr;
  while (vs->stream_next <= index) {
    s = load(vs, vs->stream_next);
    if (s == nullptr) return nullptr;
    vs->stream_next += 1;
  }
  return s;
}

ssize_t verified_read_at(void* self, uint64_t at, uint8_t* data, size_t n) {
  auto* vs = static_cast<VerifiedSource*>(self);
  // Once a chunk was refused, nothing more is handed out.
  if (vs->source.changed) {
    errno = EBADMSG;
    return -1;
  }
  if (at >= vs->digests->image_size || n == 0) return 0;
  if (chunk(vs, at / TRUST_CHUNK_SIZE) == nullptr) return -1;
  return vs->chunks.copy(at, data, n);
}

}  // namespace

bool trust_verified_source_init(VerifiedSource* vs, int fd, bool stream, const ChunkDigests* digests) {
  if (!vs->chunks) return false;
  vs->fd = fd;
  vs->stream = stream;
  vs->digests = digests;
  vs->chunks.empty();
  vs->stream_next = 0;
  trust_ahead_stop(vs->ahead);
  vs->ahead = nullptr;
  vs->ahead_tried = false;
  vs->source = ImageSource{verified_read_at, vs, digests->image_size, false, 0};
  return true;
}

void trust_verified_source_end(VerifiedSource* vs) {
  trust_ahead_stop(vs->ahead);
  vs->ahead = nullptr;
}
