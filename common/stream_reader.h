// SPDX-License-Identifier: Apache-2.0
// The reader of an image read from a pipe (standard input): it reads
// forward only, in 64 KiB chunks, and keeps the last two, so that the walk
// can look at a header before it reads it and a header may straddle two
// chunks. Asked for bytes before what it holds, it answers ESPIPE: a mode
// that would read a stream twice fails instead of reading something else.
#pragma once

#include <cstdint>

#include "common/chunk_pair.h"
#include "common/image_reader.h"

inline constexpr uint32_t STREAM_CHUNK_SIZE = 65536;

class StreamReader final : public ImageReader {
 public:
  // Reads fd (not owned) from where it stands, which counts as position 0.
  explicit StreamReader(int fd) : ImageReader(fd) {}
  // False when its buffers could not be allocated.
  bool ready() const { return bool(chunks_); }

  ImageKind kind() const override { return ImageKind::kStream; }
  ssize_t read_at(uint64_t at, void* data, size_t n) override;
  uint64_t size() const override { return IMAGE_SIZE_UNKNOWN; }

 private:
  bool read_next();

  ChunkPair chunks_{STREAM_CHUNK_SIZE};
  uint64_t next_ = 0;   // position of the next byte to read from the pipe
  bool ended_ = false;  // the pipe has ended
};
