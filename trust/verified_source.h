// SPDX-License-Identifier: Apache-2.0
// An ImageSource that hands out an image's bytes only after the 64 KiB
// chunk they lie in matched its recorded digest. It reads the image itself,
// chunk by chunk, into buffers of its own, so that nothing the file holds
// between two reads reaches a reader unchecked: a chunk rewritten, cut off
// or written through a shared mapping after the signature was checked is
// refused, and so is anything beyond the signed size. A stream (standard
// input) is read forward only; a file may be read in any order, each chunk
// checked every time it is read. Read forward, the chunks are read and
// checked ahead on a thread of their own (trust/chunk_ahead.h), started
// with the first read, so that hashing overlaps with writing.
#pragma once

#include <cstdint>

#include "common/image_source.h"
#include "common/chunk_pair.h"
#include "trust/chunk_ahead.h"
#include "trust/chunk_digests.h"

struct VerifiedSource {
  ImageSource source;  // what is attached to the image descriptor
  int fd = -1;         // the image, not owned
  bool stream = false;
  const ChunkDigests* digests = nullptr;
  ChunkPair chunks{TRUST_CHUNK_SIZE};  // the two chunks checked last
  uint64_t stream_next = 0;            // the stream's next unread chunk
  ChunkAhead* ahead = nullptr;  // started by the first read
  bool ahead_tried = false;
  ~VerifiedSource() { trust_ahead_stop(ahead); }
};

// Sets up *vs over fd with digests (both outlive it). False when its
// buffers could not be allocated.
bool trust_verified_source_init(VerifiedSource* vs, int fd, bool stream, const ChunkDigests* digests);

// Ends the thread that reads ahead, if one runs. Its owner calls this
// before closing fd: the thread may be reading it, and a read of a closed
// descriptor could meet another file opened under its number.
void trust_verified_source_end(VerifiedSource* vs);
