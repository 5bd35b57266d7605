// SPDX-License-Identifier: Apache-2.0
#include "common/image_reader.h"

#include <unistd.h>

#include <cerrno>

// Supplies the reader base's default answers, the pread-based plain file reader, and two helpers
// that work on any reader. The defaults decline what a kind may lack: a kernel copy fails with
// EOPNOTSUPP and no read end is given. FileReader overrides both and keeps in last_end_ where its
// latest successful read or copy stopped. The helpers fetch bytes through read_at alone, so a
// reader's own checks apply to them as well.
bool ImageReader::reaches(int64_t at) const {
  if (at >= 0) return true;
  errno = EINVAL;
  return false;
}

ssize_t ImageReader::copy_into(int, uint64_t, size_t) {
  errno = EOPNOTSUPP;
  return -1;
}

bool ImageReader::last_read_end(uint64_t*) const { return false; }

int ImageReader::stat(struct stat* st) const { return ::fstat(fd_, st); }

bool ImageReader::is_file(const struct stat& st) const {
  struct stat own;
  return fd_ >= 0 && ::fstat(fd_, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
}

void ImageReader::mark_changed(uint64_t at) {
  // The first refusal stays on record; later ones do not move changed_at_.
  if (changed_) return;
  changed_ = true;
  changed_at_ = at;
}

ssize_t FileReader::read_at(uint64_t at, void* data, size_t n) {
  if (at > uint64_t(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  ssize_t got;
  do {
    got = ::pread(descriptor(), data, n, static_cast<off_t>(at));
  } while (got < 0 && errno == EINTR);
  if (got >= 0) last_end_ = at + static_cast<uint64_t>(got);
  return got;
}

uint64_t FileReader::size() const {
  struct stat st;
  return stat(&st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool FileReader::reaches(int64_t at) const {
  if (!ImageReader::reaches(at)) return false;
  // A descriptor that cannot be positioned (a pipe) says so here, as the
  // seek of a plain file would, rather than at its first read.
  return ::lseek(descriptor(), 0, SEEK_CUR) >= 0;
}

ssize_t FileReader::copy_into(int out, uint64_t at, size_t n) {
  auto from = static_cast<off_t>(at);
  const ssize_t copied = ::copy_file_range(descriptor(), &from, out, nullptr, n, 0);
  // The kernel has advanced from by the count copied: 4096 bytes copied from 8192 leave 12288.
  if (copied >= 0) last_end_ = static_cast<uint64_t>(from);
  return copied;
}

bool FileReader::last_read_end(uint64_t* at) const {
  *at = last_end_;
  return true;
}

ssize_t image_read_full(ImageReader& image, uint64_t at, void* data, size_t n) {
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = image.read_at(at + done, out + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    // An error after a partial fill drops the count; data may already be partly overwritten.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool image_has(ImageReader& image, uint64_t position, size_t n, uint64_t file_size) {
  const uint64_t end = image.kind() == ImageKind::kFile ? file_size : image.size();
  // The second test catches wraparound: position UINT64_MAX - 3 with n = 8 sums to 4, which would
  // pass the first.
  if (end != IMAGE_SIZE_UNKNOWN) return position + n <= end && position + n >= position;
  // A stream: its end shows only when reading there. The bytes read stay
  // with the reader for the read that follows.
  uint8_t probe[256];
  size_t have = 0;
  while (have < n) {
    // The probe buffer bounds each read: n = 600 takes at least three, of 256, 256 and 88 bytes.
    const size_t want = n - have < sizeof probe ? n - have : sizeof probe;
    const ssize_t got = image.read_at(position + have, probe, want);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}
