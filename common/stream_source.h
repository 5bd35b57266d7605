// SPDX-License-Identifier: Apache-2.0
// The ImageSource of an image read from a pipe (standard input): it reads
// forward only, in 64 KiB chunks, and keeps the last two, so that the walk
// can look at a header before it reads it and a header may straddle two
// chunks. Asked for bytes before what it holds, it answers ESPIPE: a mode
// that would read a stream twice fails instead of reading something else.
#pragma once

#include <cstdint>

#include "common/image_source.h"
#include "common/chunk_pair.h"

inline constexpr uint32_t STREAM_CHUNK_SIZE = 65536;

struct StreamSource {
  ImageSource source;
  int fd = -1;  // not owned
  ChunkPair chunks{STREAM_CHUNK_SIZE};
  uint64_t next = 0;   // position of the next byte to read from the pipe
  bool ended = false;  // the pipe has ended
};

// Sets up *ss over fd. False when its buffers could not be allocated.
bool stream_source_init(StreamSource* ss, int fd);
