// SPDX-License-Identifier: Apache-2.0
#include "common/image_source.h"

#include <unistd.h>

#include <cerrno>

namespace {

// A slot is free while source is null. position is the slot's own read offset, so reads through a
// source never move the descriptor's kernel offset.
struct Attachment {
  int fd = -1;
  ImageSource* source = nullptr;
  uint64_t position = 0;
};

// The image and the few duplicates the walk takes of it; the program reads
// one image per run.
Attachment g_attached[4];

Attachment* find(int fd) {
  if (fd < 0) return nullptr;
  for (Attachment& a : g_attached) {
    if (a.fd == fd && a.source != nullptr) return &a;
  }
  return nullptr;
}

}  // namespace

bool image_source_attach(int fd, ImageSource* source) {
  // An fd that is already attached keeps its slot and starts over at 0, so one fd never fills two
  // slots.
  if (Attachment* a = find(fd)) {
    a->source = source;
    a->position = 0;
    return true;
  }
  for (Attachment& a : g_attached) {
    if (a.source == nullptr) {
      a = Attachment{fd, source, 0};
      return true;
    }
  }
  return false;
}

void image_source_share(int fd, int fd_copy) {
  if (Attachment* a = find(fd)) {
    // Taken before the attach, which sets the position to 0. Afterwards the two descriptors
    // advance independently, unlike plain duplicates, which share one offset.
    const uint64_t position = a->position;
    if (image_source_attach(fd_copy, a->source)) find(fd_copy)->position = position;
  }
}

void image_source_detach(int fd) {
  if (Attachment* a = find(fd)) *a = Attachment{};
}

ImageSource* image_source_of(int fd) {
  Attachment* a = find(fd);
  return a ? a->source : nullptr;
}

ssize_t image_read(int fd, void* data, size_t n) {
  Attachment* a = find(fd);
  if (a == nullptr) return ::read(fd, data, n);
  auto* out = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = a->source->read_at(a->source->self, a->position, out + done, n - done);
    // Pieces already delivered have moved a->position, so after -1 the caller must seek before it
    // reads again.
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
    a->position += static_cast<uint64_t>(got);
  }
  return static_cast<ssize_t>(done);
}

off_t image_seek(int fd, off_t position) {
  Attachment* a = find(fd);
  if (a == nullptr) return ::lseek(fd, position, SEEK_SET);
  if (position < 0) {
    errno = EINVAL;
    return -1;
  }
  a->position = static_cast<uint64_t>(position);
  return position;
}

bool image_has(int fd, uint64_t position, size_t n, uint64_t size) {
  Attachment* a = find(fd);
  if (a == nullptr || a->source->size != IMAGE_SIZE_UNKNOWN) {
    const uint64_t end = a ? a->source->size : size;
    // The second test catches a sum that wraps: position UINT64_MAX - 1 with n = 4 gives 2, which
    // is below end but also below position.
    return position + n <= end && position + n >= position;
  }
  // A stream: its end shows only when reading there. The bytes read stay
  // with the source for the read that follows.
  uint8_t probe[256];
  size_t have = 0;
  while (have < n) {
    // A request for 600 bytes is probed as 256, 256 and 88; a->position stays where it was.
    const size_t want = n - have < sizeof probe ? n - have : sizeof probe;
    const ssize_t got = a->source->read_at(a->source->self, position + have, probe, want);
    // A read error counts as absent too, with errno left as the source set it.
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

bool image_changed(int fd) {
  Attachment* a = find(fd);
  return a != nullptr && a->source->changed;
}
