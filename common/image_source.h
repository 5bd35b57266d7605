// SPDX-License-Identifier: Apache-2.0
// Where every byte of an image that a mode uses is read. A plain image
// descriptor reads the file as it stands; a descriptor with a source
// attached reads through that source instead: the signature check attaches
// one that hands out only bytes whose chunk matches the digest recorded for
// it, and an image read from standard input has one that only moves
// forward. The readers in rom/, codec/ and flash/ call image_read and
// image_seek on the image descriptor and never see the difference, so a
// check put here covers every mode at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t IMAGE_SIZE_UNKNOWN = UINT64_MAX;

struct ImageSource {
  // Up to n bytes from position at into data: the count (short only at the
  // end of what the source hands out), 0 at its end, or -1 with errno set.
  // A source that cannot go back (a pipe) answers -1 with ESPIPE for a
  // position behind what it still holds.
  ssize_t (*read_at)(void* self, uint64_t at, uint8_t* data, size_t n);
  void* self;
  // What the source hands out at most: the signed size, or
  // IMAGE_SIZE_UNKNOWN for a stream whose end is found by reading.
  uint64_t size;
  // Set by the source when it refused bytes that differ from what was
  // vouched for; the caller that reports the failure reads it.
  bool changed;
  uint64_t changed_at;  // the first byte of the chunk that differed
};

// Reads of fd go through source from now on, from position 0; source must
// outlive the attachment. At most a few descriptors at once (the image and
// the duplicates of it that the modes take). Returns false when full.
bool image_source_attach(int fd, ImageSource* source);
// fd_copy (a duplicate of fd) reads through fd's source too.
void image_source_share(int fd, int fd_copy);
void image_source_detach(int fd);
// The source attached to fd, or null.
ImageSource* image_source_of(int fd);

// read(2) and lseek(fd, position, SEEK_SET) on an image descriptor. With a
// source, image_read fills the whole request unless the image ends or the
// source refuses (-1, errno EBADMSG for bytes that differ from their
// digest, ESPIPE for a stream asked to go back).
ssize_t image_read(int fd, void* data, size_t n);
off_t image_seek(int fd, off_t position);
// True when n bytes exist at position; reads (and keeps) them if needed.
// Without a source, size is the file size the caller knows.
bool image_has(int fd, uint64_t position, size_t n, uint64_t size);
// True when bytes of fd were refused as changed.
bool image_changed(int fd);
