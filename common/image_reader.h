// SPDX-License-Identifier: Apache-2.0
// The one way the image is read. The mode that opens the image makes one
// reader for the run and hands it down by reference to the walk, the
// decoders and the installation; none of them reads the image any other
// way, so a check that a reader makes (the signature's chunk digests,
// trust/verified_reader.h) covers every mode at once, and there is nothing
// besides the reader to read from unchecked. Three kinds:
//   - a plain file (FileReader, below), read where it is asked;
//   - a forward-only stream (common/stream_reader.h): standard input;
//   - a verified reader (trust/verified_reader.h): hands out only bytes
//     whose 64 KiB chunk matched its signed digest.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "common/unique_fd.h"

inline constexpr uint64_t IMAGE_SIZE_UNKNOWN = UINT64_MAX;

enum class ImageKind {
  kFile,      // a plain file: its bytes as they stand at each read
  kStream,    // read forward once; its end shows only when read
  kVerified,  // every byte checked against the signed digest of its chunk
};

class ImageReader {
 public:
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;
  virtual ~ImageReader() = default;

  virtual ImageKind kind() const = 0;

  // Up to n bytes from position at into data: the count (short only at
  // the end of what the reader hands out, or at the end of a chunk it
  // holds), 0 at its end, or -1 with errno set: EBADMSG for bytes that
  // differ from what was vouched for, ESPIPE for a stream asked for bytes
  // that have gone by.
  virtual ssize_t read_at(uint64_t at, void* data, size_t n) = 0;

  // What the reader hands out at most: a verified image's signed size, a
  // file's size as it stands now, IMAGE_SIZE_UNKNOWN for a stream.
  virtual uint64_t size() const = 0;

  // False with errno set when a read at position at cannot be positioned
  // (a negative position, or a plain descriptor that cannot seek).
  virtual bool reaches(int64_t at) const;

  // The kernel copies n bytes from at into out where out stands, without
  // them passing through us: the count copied, 0 at the image's end, -1
  // when it cannot. Only a plain file answers: the bytes of the other
  // kinds must pass through their reader's checks.
  virtual ssize_t copy_into(int out, uint64_t at, size_t n);

  // Where the last read ended, for a reader whose reads follow the one
  // who asks for them (a plain file). False for the readers that read
  // ahead of their caller in chunks of their own.
  virtual bool last_read_end(uint64_t* at) const;

  // The metadata of the image's file (or of the pipe of a stream), as
  // fstat(2) gives them: 0, or -1 with errno set. A reader without a
  // file of its own (an image on a server) gives what it can.
  virtual int stat(struct stat* st) const;
  // True when st is the image's own file (same device and inode): the one
  // file that must never be written over while it is read.
  bool is_file(const struct stat& st) const;
  // The descriptor read, for the lines that name the input by its number;
  // never read through.
  int descriptor() const { return fd_; }

  // Set once the reader refused bytes that differ from what was vouched
  // for; changed_at is the first byte of the chunk that differed. The
  // caller that reports the failure reads it.
  bool changed() const { return changed_; }
  uint64_t changed_at() const { return changed_at_; }

 protected:
  explicit ImageReader(int fd) : fd_(fd) {}
  void mark_changed(uint64_t at);

 private:
  int fd_;
  bool changed_ = false;
  uint64_t changed_at_ = 0;
};

// A plain file, read with pread(2) where each read asks: nothing is kept
// between two reads. It owns its descriptor when made from a UniqueFd.
class FileReader final : public ImageReader {
 public:
  // Reads fd, which the caller keeps open (and closes) while this lives.
  explicit FileReader(int fd) : ImageReader(fd) {}
  // Reads and owns the descriptor.
  explicit FileReader(UniqueFd fd) : ImageReader(fd.get()), own_(static_cast<UniqueFd&&>(fd)) {}

  ImageKind kind() const override { return ImageKind::kFile; }
  ssize_t read_at(uint64_t at, void* data, size_t n) override;
  uint64_t size() const override;
  bool reaches(int64_t at) const override;
  ssize_t copy_into(int out, uint64_t at, size_t n) override;
  bool last_read_end(uint64_t* at) const override;

 private:
  UniqueFd own_;
  uint64_t last_end_ = 0;
};

// Fills the whole request from at unless the image ends or the reader
// refuses: the count, or -1 with errno set (as read_at's).
ssize_t image_read_full(ImageReader& image, uint64_t at, void* data, size_t n);

// True when n bytes exist at position. For a plain file, file_size is its
// size as the caller measured it; a verified reader knows its own; a
// stream is read there (what it reads stays with it for the read that
// follows).
bool image_has(ImageReader& image, uint64_t position, size_t n, uint64_t file_size);
