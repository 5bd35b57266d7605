// SPDX-License-Identifier: Apache-2.0
#include "codec/copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/image_source.h"
#include "codec/codec_texts.h"
#include "common/report.h"
#include "common/heap_buffer.h"

namespace {

// Largest piece handed to the kernel at once when it copies for us.
constexpr size_t kKernelCopyPiece = size_t(1) << 24;

// How a plain copy goes, from what was measured on ext4 with a warm page
// cache, copying 1 GiB into a new file (processor time, medians of nine
// runs on a loaded machine): the kernel's own copy is the fastest where the
// input and output positions sit at the same place within a page (0.48 s
// against 0.57 s for 64 KiB reads and writes), but slower than reading and
// writing where they do not, as for a payload behind the 256 bytes of the
// two headers (0.70-0.77 s against 0.58-0.60 s). Reading and writing in turn
// is fastest when every copy the kernel makes lands on a page boundary:
// into a page-aligned buffer, and from there into the output at page-aligned
// positions (reads aligned to the input instead, with the output off by the
// difference, took 0.83 s), and in pieces of 64 KiB, which stay in the
// processor's cache (128 KiB: 1.0 s, 256 KiB: 1.07 s).
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPlainPiece = 64u << 10;

// Writes all of data, going on after a short write: the call that then
// fails leaves the reason in errno (a full disk, a pipe without room).
bool write_all(int out, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(out, data, length);
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Where out stands within a page, or -1 when it cannot tell (a pipe).
int32_t page_position(int out) {
  const off_t at = ::lseek(out, 0, SEEK_CUR);
  return at < 0 ? -1 : int32_t(uint64_t(at) % kPage);
}

// Copies up to length bytes from in to out at their current positions inside
// the kernel, without passing them through our buffer. Returns the bytes
// copied: fewer than length when the input ended or the kernel could not
// copy (another file system, a pipe, a full disk...). The caller carries on
// with its own read-and-write loop from there, which then meets and reports
// any real failure exactly as it would have without this shortcut.
uint32_t kernel_copy(int in, int out, uint32_t length, bool* input_ended) {
  uint32_t done = 0;
  *input_ended = false;
  while (done < length) {
    const size_t want = length - done < kKernelCopyPiece ? length - done : kKernelCopyPiece;
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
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

int32_t rom_copy_region(int in, int32_t offset, uint32_t length, int out, uint32_t chunk_size,
                        ChunkTransform transform) {
  if (image_seek(in, offset) < 0) {
    bk_report(CODEC_MSG_SEEK_COPY_FAILED);
    return BK_FAILED;
  }
  // A transform works chunk by chunk; a plain copy takes its own pieces.
  const uint32_t piece_size = transform ? chunk_size : kPlainPiece;
  HeapBuffer heap(size_t(piece_size) + kPage);
  if (!heap) {
    bk_report(CODEC_MSG_MALLOC_FAILED, piece_size);
    return BK_FAILED;
  }
  uint8_t* const buffer = heap.data() + (kPage - reinterpret_cast<uintptr_t>(heap.data()) % kPage) % kPage;
  uint32_t count = 0;
  uint32_t want = piece_size;
  // The kernel's copy would pass by the image's source and its checks.
  if (!transform && image_source_of(in) == nullptr) {
    const int32_t out_page = page_position(out);
    if (out_page >= 0 && uint32_t(out_page) == uint32_t(offset) % kPage) {
      bool input_ended = false;
      count = kernel_copy(in, out, length, &input_ended);
      if (input_ended) return static_cast<int32_t>(count);
    } else if (out_page > 0) {
      want = kPage - uint32_t(out_page);  // the first piece brings the output to a page boundary
    }
  }
  while (count < length) {
    if (length - count < want) want = length - count;
    const ssize_t got = image_read(in, buffer, want);
    if (got == 0) return static_cast<int32_t>(count);
    if (got < 0) {
      if (image_changed(in)) return BK_CHANGED;  // the caller names its file
      bk_report(CODEC_MSG_READ_COPY_FAILED);
      return BK_FAILED;
    }
    int32_t piece = static_cast<int32_t>(got);
    if (transform) {
      piece = transform(buffer, piece);
      // A transform may only shrink its chunk; anything else would write
      // bytes that are not in the buffer.
      if (piece < 0 || piece > got) {
        errno = EINVAL;
        bk_report(CODEC_MSG_WRITE_COPY_FAILED);
        return BK_FAILED;
      }
    }
    if (!write_all(out, buffer, static_cast<size_t>(piece))) {
      bk_report(CODEC_MSG_WRITE_COPY_FAILED);
      return BK_FAILED;
    }
    count += static_cast<uint32_t>(piece);
    want = piece_size;
  }
  return static_cast<int32_t>(count);
}

int32_t rom_copy(int in, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  // Neither outcome is examined: rom_copy_region positions the input again
  // and reports a failure there, and an output that cannot be positioned
  // (a pipe) is written from where it stands.
  image_seek(in, offset);
  ::lseek(out, out_offset, SEEK_SET);
  return rom_copy_region(in, offset, length, out, ROM_CHUNK_SIZE, nullptr);
}
