// SPDX-License-Identifier: Apache-2.0
#include "codec/file_sink.h"

#include <unistd.h>

#include <cerrno>

#include "codec/codec_texts.h"
#include "codec/sink.h"
#include "common/report.h"
#include "common/whole_io.h"

namespace {

// Largest piece handed to the kernel at once when it copies for us.
constexpr size_t kKernelCopyPiece = size_t(1) << 24;

// How a plain copy into a file goes, from what was measured on ext4 with a
// warm page cache, copying 1 GiB into a new file (processor time, medians
// of nine runs on a loaded machine): the kernel's own copy is the fastest
// where the input and output positions sit at the same place within a page
// (0.48 s against 0.57 s for 64 KiB reads and writes), but slower than
// reading and writing where they do not, as for a payload behind the 256
// bytes of the two headers (0.70-0.77 s against 0.58-0.60 s). Reading and
// writing in turn is fastest when every copy the kernel makes lands on a
// page boundary: into a page-aligned buffer (the payload reader's), and from
// there into the output at page-aligned positions (reads aligned to the
// input instead, with the output off by the difference, took 0.83 s), and
// in pieces of 64 KiB, which stay in the processor's cache (128 KiB: 1.0 s,
// 256 KiB: 1.07 s).

// Where fd stands within a page, or -1 when it cannot tell (a pipe).
int32_t page_position(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : int32_t(uint64_t(at) % CODEC_PAGE);
}

// Copies up to length bytes from in at at to out where it stands inside
// the kernel, without passing them through our buffer. Returns the bytes
// copied: fewer than length when the input ended or the kernel could not
// copy (another file system, a pipe, a full disk...). The caller carries on
// with its own read-and-write loop from there, which then meets and reports
// any real failure exactly as it would have without this shortcut.
uint32_t kernel_copy(ImageReader& in, uint64_t at, int out, uint32_t length, bool* input_ended) {
  uint32_t done = 0;
  *input_ended = false;
  while (done < length) {
    const size_t want = length - done < kKernelCopyPiece ? length - done : kKernelCopyPiece;
    const ssize_t n = in.copy_into(out, at + done, want);
    if (n < 0) break;
    if (n == 0) {
      *input_ended = true;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  return done;
}

}  // namespace

int32_t codec_file_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* file = static_cast<CodecFileSink*>(context);
  if (length == 0) return 0;
  if (!codec_count_fits(uint32_t(file->written), length)) {
    errno = EFBIG;
    bk_report_unchecked(file->write_failed);
    return BK_FAILED;
  }
  if (!bk_write_all(file->fd, data, length)) {
    bk_report_unchecked(file->write_failed);
    return BK_FAILED;
  }
  file->written += static_cast<int32_t>(length);
  return static_cast<int32_t>(length);
}

uint32_t codec_file_copy(CodecFileSink* file, ImageReader& image, int64_t image_at, uint32_t length, uint32_t* first,
                         bool* ended) {
  *ended = false;
  const int32_t out_page = page_position(file->fd);
  if (out_page >= 0 && image_at >= 0 && uint32_t(out_page) == uint32_t(uint64_t(image_at) % CODEC_PAGE)) {
    const uint32_t copied = kernel_copy(image, uint64_t(image_at), file->fd, length, ended);
    file->written += static_cast<int32_t>(copied);
    return copied;
  }
  if (out_page > 0) *first = CODEC_PAGE - uint32_t(out_page);
  return 0;
}
