#include "codec/copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/unique_fd.h"

namespace {

// Largest piece handed to the kernel at once when it copies for us.
constexpr size_t kKernelCopyPiece = size_t(1) << 24;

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
  if (::lseek(in, offset, SEEK_SET) < 0) {
    std::printf("failed to seek copy file,%m\n");
    std::fflush(stdout);
    return BK_FAILED;
  }
  HeapBuffer buffer(chunk_size);
  if (!buffer) {
    std::printf("failed to malloc,%d\n", chunk_size);
    std::fflush(stdout);
    return BK_FAILED;
  }
  uint32_t count = 0;
  if (!transform) {
    bool input_ended = false;
    count = kernel_copy(in, out, length, &input_ended);
    if (input_ended) return static_cast<int32_t>(count);
  }
  while (count < length) {
    const uint32_t want = length - count < chunk_size ? length - count : chunk_size;
    const ssize_t got = ::read(in, buffer.data(), want);
    if (got == 0) return static_cast<int32_t>(count);
    if (got < 0) {
      std::printf("failed to read copy file,%m\n");
      std::fflush(stdout);
      return BK_FAILED;
    }
    int32_t piece = static_cast<int32_t>(got);
    if (transform) {
      piece = transform(buffer.data(), piece);
      // A transform may only shrink its chunk; anything else would write
      // bytes that are not in the buffer.
      if (piece < 0 || piece > got) {
        errno = EINVAL;
        std::printf("failed to write copy file,%m\n");
        std::fflush(stdout);
        return BK_FAILED;
      }
    }
    if (::write(out, buffer.data(), static_cast<size_t>(piece)) != piece) {
      std::printf("failed to write copy file,%m\n");
      std::fflush(stdout);
      return BK_FAILED;
    }
    count += static_cast<uint32_t>(piece);
  }
  return static_cast<int32_t>(count);
}

int32_t rom_copy(int in, int32_t offset, uint32_t length, int out, int32_t out_offset) {
  // Neither outcome is examined: rom_copy_region positions the input again
  // and reports a failure there, and an output that cannot be positioned
  // (a pipe) is written from where it stands.
  ::lseek(in, offset, SEEK_SET);
  ::lseek(out, out_offset, SEEK_SET);
  return rom_copy_region(in, offset, length, out, ROM_CHUNK_SIZE, nullptr);
}
