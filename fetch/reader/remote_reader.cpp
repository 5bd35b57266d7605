// SPDX-License-Identifier: Apache-2.0
#include "fetch/reader/remote_reader.h"

#include <cerrno>
#include <cstring>

#include "common/result.h"
#include "trust/chunk_digests.h"

namespace {

// Serves reads of a signed image one chunk at a time, out of a window of chunks fetched over HTTP
// or a buffer with the chunk rebuilt last. A read becomes a chunk index; both buffers are tried
// first, then the plan's mark decides between rebuilding the chunk and fetching a run. Fetched
// bytes land through a callback that knows the file position of its buffer's start, and the
// window's count admits them only after their digests matched. A chunk that was wrong twice is
// remembered, so that its read is refused without another request.
struct Into {
  uint8_t* out;
  uint64_t first;  // the file position of out[0]
  uint64_t size;
};

bool deliver(void* ctx, uint64_t offset, const uint8_t* data, size_t n) {
  Into* into = static_cast<Into*>(ctx);
  // The lower bound is tested first, because the subtraction after it would wrap for an offset
  // below first.
  if (offset < into->first || offset - into->first + n > into->size) return false;
  std::memcpy(into->out + (offset - into->first), data, n);
  return true;
}

}  // namespace

RemoteImageReader::RemoteImageReader(HttpFetcher* fetcher, const Companion* companion, const std::vector<uint8_t>* use,
                                     TrustStoredBytes stored, void* ctx)
    : ImageReader(-1), fetcher_(fetcher), companion_(companion), use_(use), stored_(stored), ctx_(ctx) {
  window_.resize(size_t(kRunChunks) * TRUST_CHUNK_SIZE);
  held_.resize(TRUST_CHUNK_SIZE);
}

int RemoteImageReader::stat(struct stat* st) const {
  *st = {};
  st->st_mode = S_IFREG | 0444;
  st->st_size = static_cast<off_t>(companion_->chunks.image_size);
  return 0;
}

bool RemoteImageReader::fetch_into(uint64_t first, uint64_t count, uint8_t* out) {
  const uint64_t size = companion_->chunks.image_size;
  const uint64_t from = first * TRUST_CHUNK_SIZE;
  uint64_t to = (first + count) * TRUST_CHUNK_SIZE;
  // The image's last chunk may be short, and the range must not name bytes past the end.
  if (to > size) to = size;
  Into into{out, from, to - from};
  stats_.fetched_bytes += to - from;
  const int r = fetch_ranges(fetcher_, {{from, to - from}}, deliver, &into);
  if (r == BK_OK) return true;
  if (r == BK_CHANGED) {
    mark_changed(from);
    errno = EBADMSG;
  } else {
    errno = EIO;
  }
  return false;
}

const uint8_t* RemoteImageReader::fetch_run(uint64_t index) {
  const uint64_t count_all = trust_chunk_count(companion_->chunks.image_size);
  // The chunk asked for is fetched whatever its mark, since a held one that failed to rebuild
  // comes here too; only those after it must be marked for fetching.
  uint64_t count = 1;
  while (count < kRunChunks && index + count < count_all && (*use_)[index + count] == TRUST_CHUNK_FETCH) count++;
  // Emptied before the fetch overwrites the buffer: if it fails, no chunk of the old run may be
  // found there.
  window_count_ = 0;
  window_first_ = index;
  if (!fetch_into(index, count, window_.data())) return nullptr;
  for (uint64_t k = 0; k < count; ++k) {
    uint8_t* at = window_.data() + k * TRUST_CHUNK_SIZE;
    const uint32_t length = trust_chunk_length(companion_->chunks.image_size, index + k);
    if (trust_chunk_matches(companion_->chunks, index + k, at, length)) continue;
    // Damaged on the way, or the server's file is not the signed one: one
    // more try of this chunk alone tells the two apart.
    stats_.refetched_chunks++;
    if (!fetch_into(index + k, 1, at)) return nullptr;
    if (!trust_chunk_matches(companion_->chunks, index + k, at, length)) {
      // What came before it is good and is handed out; the chunk itself
      // is refused when it is read.
      window_count_ = k;
      // In a run from chunk 5 whose chunk 7 is wrong twice, k is 2: 5 and 6 are served from the
      // window, and the read of 7 ends at chunk's test of refused_index_.
      refused_index_ = index + k;
      if (k > 0) return window_.data();
      mark_changed(refused_index_ * TRUST_CHUNK_SIZE);
      errno = EBADMSG;
      return nullptr;
    }
  }
  window_count_ = count;
  return window_.data();
}

const uint8_t* RemoteImageReader::chunk(uint64_t index) {
  if (index >= window_first_ && index < window_first_ + window_count_)
    return window_.data() + (index - window_first_) * TRUST_CHUNK_SIZE;
  if (index == held_index_) return held_.data();
  if (index == refused_index_) {
    mark_changed(index * TRUST_CHUNK_SIZE);
    errno = EBADMSG;
    return nullptr;
  }
  if (index < use_->size() && (*use_)[index] == TRUST_CHUNK_HELD) {
    if (trust_rebuild_chunk(*companion_, index, stored_, ctx_, held_.data())) {
      held_index_ = index;
      stats_.rebuilt_chunks++;
      return held_.data();
    }
    // A failed rebuild may have written over held_, so the chunk that was there before must not be
    // found by its index.
    held_index_ = UINT64_MAX;  // the device no longer holds it: fetched below
  }
  const uint8_t* run = fetch_run(index);
  if (run == nullptr || index >= window_first_ + window_count_) return nullptr;
  return run;
}

ssize_t RemoteImageReader::read_at(uint64_t at, void* data, size_t n) {
  if (changed()) {
    errno = EBADMSG;
    return -1;
  }
  if (!ready()) {
    errno = ENOMEM;
    return -1;
  }
  const uint64_t size = companion_->chunks.image_size;
  if (at >= size || n == 0) return 0;
  const uint64_t index = at / TRUST_CHUNK_SIZE;
  const uint8_t* c = chunk(index);
  if (c == nullptr) {
    if (changed()) errno = EBADMSG;
    return -1;
  }
  // One call gives at most the rest of one chunk; a caller that wants more reads on from where
  // this one ended.
  const uint64_t offset = at - index * TRUST_CHUNK_SIZE;
  const uint64_t left = trust_chunk_length(size, index) - offset;
  const size_t take = n < left ? n : size_t(left);
  std::memcpy(data, c + offset, take);
  return ssize_t(take);
}
