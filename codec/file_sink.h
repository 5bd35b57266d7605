// SPDX-License-Identifier: Apache-2.0
// The file sink of the payload pipeline: extraction's OutputSink, which
// writes every piece to a descriptor where it stands and counts it. For a
// payload stored as it is, the payload reader may let the kernel copy into
// the descriptor directly (codec_file_copy) and counts that here too.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "common/result.h"

struct CodecFileSink {
  int fd;
  int32_t written;           // bytes taken so far
  const char* write_failed;  // the line of a write that failed ("%m", no arguments)
};

// OutputSink over a CodecFileSink: length, or BK_FAILED after its line. A
// piece that would take the count past a result (codec_count_fits) is
// refused with EFBIG.
int32_t codec_file_sink(void* context, const uint8_t* data, uint32_t length);

// The fast start of a plain copy into the file: the kernel copies up to
// length bytes from image at image_at (ImageReader::copy_into) where both positions
// sit at the same place within a page. Returns the bytes it copied (counted
// in written), fewer than length when it could not go on; *ended when the
// image ended. *first is then the size of the first piece the read loop
// should take: one that brings the file to a page boundary, or unchanged.
uint32_t codec_file_copy(CodecFileSink* file, ImageReader& image, int64_t image_at, uint32_t length, uint32_t* first,
                         bool* ended);

// The page size that the copies of a file sink are aligned to.
inline constexpr uint32_t CODEC_PAGE = 4096;
