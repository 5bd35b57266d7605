// SPDX-License-Identifier: Apache-2.0
#include "rom/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/open_regular.h"
#include "common/report.h"
#include "format/checksum.h"
#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "rom/rom_texts.h"

namespace {

// Verification streams the payload through one buffer of this size, so a
// payload of any size is checked in constant memory.
constexpr uint32_t kVerifyPiece = 65536;

}  // namespace

RomRefusal rom_check_header(HeaderBuffer* header, uint32_t available, RomKind* kind) {
  // The magic first: a file of another kind is said to be one, rather than
  // measured by a size field that is not there.
  const uint32_t magic = format_get_be32(header->bytes + ROM_OFF_MAGIC);
  if (magic != ROM_MAGIC && magic != ROM_BLK_MAGIC) {
    bk_report(ROM_MSG_NOT_IMAGE);
    return ROM_NOT_IMAGE;
  }
  const uint32_t hsize = format_get_be32(header->bytes + ROM_OFF_HSIZE);
  if (available < hsize) {
    bk_report(ROM_MSG_TOO_SMALL, available, hsize);
    return ROM_HEADER_TOO_BIG;
  }
  const uint32_t stored = format_get_be32(header->bytes + ROM_OFF_HCRC);
  const uint32_t computed = format_header_crc(header, hsize);
  if (stored != computed) {
    bk_report(magic == ROM_MAGIC ? ROM_MSG_BAD_ROM_HCRC : ROM_MSG_BAD_BLOCK_HCRC, stored, computed);
    return ROM_BAD_HCRC;
  }
  *kind = magic == ROM_MAGIC ? ROM_KIND_ROM : ROM_KIND_BLOCK;
  return ROM_ACCEPTED;
}

namespace {

// Reads and checks the first header from the start of the image, setting
// *kind. A pipe or a slow file may hand the header over in pieces.
RomRefusal check_first_header(ImageReader& image, const char* path, RomKind* kind) {
  if (!image.reaches(0)) {
    bk_report(ROM_MSG_SEEK_FAILED, path);
    return ROM_CANNOT_READ;
  }
  HeaderBuffer header{};
  const ssize_t got = image_read_full(image, 0, header.bytes, ROM_HEADER_SIZE);
  if (got < 0) {
    bk_report(ROM_MSG_READ_HEADER_FAILED, ROM_HEADER_SIZE, path);
    return ROM_CANNOT_READ;
  }
  // A short file has no error number to show: say what it lacks.
  if (got < static_cast<ssize_t>(ROM_HEADER_SIZE)) {
    const uint32_t magic = got >= 4 ? format_get_be32(header.bytes + ROM_OFF_MAGIC) : 0;
    if (magic != ROM_MAGIC && magic != ROM_BLK_MAGIC) {
      bk_report(ROM_MSG_NOT_IMAGE);
      return ROM_NOT_IMAGE;
    }
    bk_report(ROM_MSG_TOO_SMALL, static_cast<int>(got), static_cast<int>(ROM_HEADER_SIZE));
    return ROM_HEADER_CUT;
  }
  const RomRefusal refusal = rom_check_header(&header, ROM_HEADER_SIZE, kind);
  if (refusal == ROM_BAD_HCRC) bk_report(ROM_MSG_CHECK_FAILED, path);
  return refusal;
}

}  // namespace

int rom_open_file(const char* path, RomFile* file) {
  file->refusal = ROM_CANNOT_OPEN;
  const int opened = bk_open_regular(path);
  if (opened == BK_OPEN_NOT_REGULAR) {
    bk_report(ROM_MSG_NOT_REGULAR, path);
    return BK_FAILED;
  }
  if (opened < 0) {
    bk_report(ROM_MSG_OPEN_FAILED, path);
    return BK_FAILED;
  }
  file->opened.reset(opened);
  file->refusal = ROM_ACCEPTED;
  return BK_OK;
}

int rom_open(const char* path, RomFile* file, ImageReader& image) {
  struct stat st;
  if (image.stat(&st) != 0) {
    bk_report(ROM_MSG_FSTAT_FAILED, path);
    file->refusal = ROM_CANNOT_READ;
    return BK_FAILED;
  }
  RomKind kind = ROM_KIND_ROM;
  file->refusal = check_first_header(image, path, &kind);
  if (file->refusal != ROM_ACCEPTED) return BK_FAILED;
  // The file's own size: the walk asks a stream or a verified reader for
  // its end itself (image_has), and a stream's file size says nothing.
  file->size = static_cast<uint64_t>(st.st_size);
  file->kind = kind;
  return BK_OK;
}

int rom_verify_data(const BlockHeader& header, ImageReader& image, int64_t position, uint32_t length) {
  if (!image.reaches(position)) {
    bk_report(ROM_MSG_SEEK_VERIFY_FAILED);
    return BK_FAILED;
  }
  HeapBuffer buffer(kVerifyPiece);
  if (!buffer) {
    bk_report(ROM_MSG_MALLOC_FAILED, kVerifyPiece);
    return BK_FAILED;
  }
  const uint32_t kind = header.flags & ROM_FLAG_CHECK_MASK;
  if (kind != ROM_FLAG_CRC && kind != ROM_FLAG_CHECKSUM) return BK_OK;

  uint32_t value = 0;
  uint32_t count = 0;
  while (count < length) {
    const uint32_t want = length - count < kVerifyPiece ? length - count : kVerifyPiece;
    const ssize_t n = image_read_full(image, uint64_t(position) + count, buffer.data(), want);
    if (n < 0) {
      if (!image.changed()) bk_report(ROM_MSG_READ_VERIFY_FAILED);
      return BK_FAILED;
    }
    if (n == 0) {
      // The image ends inside the payload: the check cannot be completed.
      bk_report(ROM_MSG_VERIFY_ENDS_EARLY, count, length);
      return BK_FAILED;
    }
    value = kind == ROM_FLAG_CRC ? crc32(value, buffer.data(), static_cast<uint32_t>(n))
                                 : sum32(value, buffer.data(), static_cast<uint32_t>(n));
    count += static_cast<uint32_t>(n);
  }
  if (value != header.verify) {
    bk_report(ROM_MSG_INVALID_VERIFY, value, header.verify);
    return BK_FAILED;
  }
  return BK_OK;
}
