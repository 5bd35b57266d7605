// SPDX-License-Identifier: Apache-2.0
// The reader of a signed image: it hands out an image's bytes only after
// the 64 KiB chunk they lie in matched its recorded digest. It reads the
// image itself, chunk by chunk, into buffers of its own, so that nothing
// the file holds between two reads reaches a caller unchecked: a chunk
// rewritten, cut off or written through a shared mapping after the
// signature was checked is refused, and so is anything beyond the signed
// size. A stream (standard input) is read forward only; a file may be read
// in any order, each chunk checked every time it is read. Read forward, the
// chunks are read and checked ahead on a thread of their own
// (trust/chunk_ahead.h), started with the first read, so that hashing
// overlaps with writing. It never lets the kernel copy for it
// (ImageReader::copy_into): the checks would be passed by.
#pragma once

#include <cstdint>

#include "common/chunk_pair.h"
#include "common/image_reader.h"
#include "trust/chunk_ahead.h"
#include "trust/chunk_digests.h"

class VerifiedReader final : public ImageReader {
 public:
  // Reads fd (not owned) against digests; both outlive it. stream: fd is
  // read forward only, from where it stands.
  VerifiedReader(int fd, bool stream, const ChunkDigests* digests)
      : ImageReader(fd), stream_(stream), digests_(digests) {}
  // Ends the thread that reads ahead: it may be reading fd, which its
  // owner closes after this.
  ~VerifiedReader() override { trust_ahead_stop(ahead_); }
  // False when its buffers could not be allocated.
  bool ready() const { return bool(chunks_); }

  ImageKind kind() const override { return ImageKind::kVerified; }
  ssize_t read_at(uint64_t at, void* data, size_t n) override;
  uint64_t size() const override { return digests_->image_size; }

 private:
  const ChunkPair::Slot* load(uint64_t index);
  const ChunkPair::Slot* take_ahead(uint64_t index);
  const ChunkPair::Slot* chunk(uint64_t index);

  const bool stream_;
  const ChunkDigests* const digests_;
  ChunkPair chunks_{TRUST_CHUNK_SIZE};  // the two chunks checked last
  uint64_t stream_next_ = 0;            // the stream's next unread chunk
  ChunkAhead* ahead_ = nullptr;         // started by the first read
  bool ahead_tried_ = false;
};
