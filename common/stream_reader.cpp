// SPDX-License-Identifier: Apache-2.0
#include "common/stream_reader.h"

#include <unistd.h>

#include <cerrno>

#include "common/whole_io.h"

// Fills the older slot with the next chunk of the pipe: full unless the
// pipe ends in it. False with errno set when the read fails.
bool StreamReader::read_next() {
  ChunkPair::Slot& slot = chunks_.older();
  const ssize_t got = bk_read_full(descriptor(), slot.data, STREAM_CHUNK_SIZE);
  if (got < 0) {
    slot.start = UINT64_MAX;  // its bytes may be half overwritten
    return false;
  }
  const uint32_t have = static_cast<uint32_t>(got);
  if (have < STREAM_CHUNK_SIZE) ended_ = true;
  if (have == 0) return true;  // nothing more: the chunks held stay
  chunks_.hold(&slot, next_, have);
  next_ += have;
  return true;
}

ssize_t StreamReader::read_at(uint64_t at, void* data, size_t n) {
  if (!chunks_) {
    errno = ENOMEM;
    return -1;
  }
  for (;;) {
    const ssize_t copied = chunks_.copy(at, static_cast<uint8_t*>(data), n);
    if (copied >= 0) return copied;
    const uint64_t oldest = chunks_.older().start;
    if (oldest != UINT64_MAX && at < oldest) {
      errno = ESPIPE;  // gone by: a stream is read once
      return -1;
    }
    if (ended_ || n == 0) return 0;
    if (!read_next()) return -1;
  }
}
