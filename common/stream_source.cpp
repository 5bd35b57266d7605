// SPDX-License-Identifier: Apache-2.0
#include "common/stream_source.h"

#include "common/whole_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Fills the older slot with the next chunk of the pipe: full unless the
// pipe ends in it. False with errno set when the read fails.
bool read_next(StreamSource* ss) {
  const int target = 1 - ss->newest;
  StreamSource::Slot& slot = ss->slots[target];
  const ssize_t got = bk_read_full(ss->fd, slot.data, STREAM_CHUNK_SIZE);
  if (got < 0) return false;
  const uint32_t have = static_cast<uint32_t>(got);
  if (have < STREAM_CHUNK_SIZE) ss->ended = true;
  if (have == 0) return true;  // nothing more: the chunks held stay
  slot.start = ss->next;
  slot.length = have;
  ss->next += have;
  ss->newest = target;
  return true;
}

ssize_t stream_read_at(void* self, uint64_t at, uint8_t* data, size_t n) {
  auto* ss = static_cast<StreamSource*>(self);
  for (;;) {
    for (const StreamSource::Slot& s : ss->slots) {
      if (s.start != UINT64_MAX && at >= s.start && at < s.start + s.length) {
        const size_t within = static_cast<size_t>(at - s.start);
        size_t take = s.length - within;
        if (take > n) take = n;
        std::memcpy(data, s.data + within, take);
        return static_cast<ssize_t>(take);
      }
    }
    const StreamSource::Slot& oldest = ss->slots[1 - ss->newest];
    if (oldest.start != UINT64_MAX && at < oldest.start) {
      errno = ESPIPE;  // gone by: a stream is read once
      return -1;
    }
    if (ss->ended || n == 0) return 0;
    if (!read_next(ss)) return -1;
  }
}

}  // namespace

bool stream_source_init(StreamSource* ss, int fd) {
  if (!ss->buffers) return false;
  ss->fd = fd;
  ss->slots[0] = {UINT64_MAX, 0, ss->buffers.data()};
  ss->slots[1] = {UINT64_MAX, 0, ss->buffers.data() + STREAM_CHUNK_SIZE};
  ss->newest = 0;
  ss->next = 0;
  ss->ended = false;
  ss->source = ImageSource{stream_read_at, ss, IMAGE_SIZE_UNKNOWN, false, 0};
  return true;
}
