// SPDX-License-Identifier: Apache-2.0
#include "common/stream_source.h"

#include <unistd.h>

#include <cerrno>

#include "common/whole_io.h"

namespace {

// Fills the older slot with the next chunk of the pipe: full unless the
// pipe ends in it. False with errno set when the read fails.
bool read_next(StreamSource* ss) {
  ChunkPair::Slot& slot = ss->chunks.older();
  const ssize_t got = bk_read_full(ss->fd, slot.data, STREAM_CHUNK_SIZE);
  if (got < 0) {
    slot.start = UINT64_MAX;  // its bytes may be half overwritten
    return false;
  }
  const uint32_t have = static_cast<uint32_t>(got);
  if (have < STREAM_CHUNK_SIZE) ss->ended = true;
  if (have == 0) return true;  // nothing more: the chunks held stay
  ss->chunks.hold(&slot, ss->next, have);
  ss->next += have;
  return true;
}

ssize_t stream_read_at(void* self, uint64_t at, uint8_t* data, size_t n) {
  auto* ss = static_cast<StreamSource*>(self);
  for (;;) {
    const ssize_t copied = ss->chunks.copy(at, data, n);
    if (copied >= 0) return copied;
    const uint64_t oldest = ss->chunks.older().start;
    if (oldest != UINT64_MAX && at < oldest) {
      errno = ESPIPE;  // gone by: a stream is read once
      return -1;
    }
    if (ss->ended || n == 0) return 0;
    if (!read_next(ss)) return -1;
  }
}

}  // namespace

bool stream_source_init(StreamSource* ss, int fd) {
  if (!ss->chunks) return false;
  ss->fd = fd;
  ss->chunks.empty();
  ss->next = 0;
  ss->ended = false;
  ss->source = ImageSource{stream_read_at, ss, IMAGE_SIZE_UNKNOWN, false, 0};
  return true;
}
