// SPDX-License-Identifier: Apache-2.0
// Reads and checks an image's chunks ahead of the reader, on a thread of
// its own: while the installation writes one chunk, the next is read and
// hashed, so that the signed install costs what the flash costs rather than
// the flash plus BLAKE2b. It holds TRUST_AHEAD_CHUNKS chunks that were not
// taken yet; a chunk is handed out only with the outcome of its check.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "trust/chunk_digests.h"

inline constexpr uint32_t TRUST_AHEAD_CHUNKS = 2;

struct ChunkAhead;

// Starts reading at chunk first (a stream from where it stands, which must
// be chunk first's start). Null when no thread or memory could be had.
ChunkAhead* trust_ahead_start(int fd, bool stream, const ChunkDigests* digests, uint64_t first);
// Chunk index, which is not before any chunk taken so far, copied into out
// (TRUST_CHUNK_SIZE bytes of room): its length; or -1 with errno set:
// ESPIPE for a chunk behind the reader, EBADMSG for one that differs from
// its digest or was cut short, the read's error otherwise.
ssize_t trust_ahead_take(ChunkAhead* ahead, uint64_t index, uint8_t* out);
// Ends the thread and releases everything.
void trust_ahead_stop(ChunkAhead* ahead);
