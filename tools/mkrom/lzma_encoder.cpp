// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/lzma_encoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/lzma_encode.h"
#include "tools/mkrom/lzma_progress.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

namespace {

bool refuse_too_large(const InputFile& in, uint64_t decoded_max) {
  mkrom_error(MKROM_MSG_DECODED_LIMIT, in.origin->c_str(), in.path.c_str(),
              static_cast<unsigned long long>(decoded_max));
  return false;
}

}  // namespace

bool mkrom_lzma_encode(InputFile* in, const LzmaOptions& o, uint64_t decoded_max, StoredWriter* out) {
  if (!o.open_size && in->size == MKROM_SIZE_UNKNOWN) {
    mkrom_error(MKROM_MSG_LZMA_NEEDS_SIZE, in->origin->c_str(), in->path.c_str());
    return false;
  }
  if (in->size != MKROM_SIZE_UNKNOWN && in->size > decoded_max) return refuse_too_large(*in, decoded_max);
  LzmaEncodeOptions e;
  e.dict_size = o.dict_size;
  e.lc = o.lc;
  e.lp = o.lp;
  e.pb = o.pb;
  e.level = o.level;
  e.end_mark = o.end_mark;
  e.open_size = o.open_size;

  // The encoder writes at the descriptor's position, which is where the
  // next stored byte goes.
  const int fd = out->out->fd.get();
  if (lseek(fd, static_cast<off_t>(out->payload_position + out->length), SEEK_SET) < 0) {
    mkrom_error(MKROM_MSG_OUTPUT_WRITE, out->out->path.c_str(), std::strerror(errno));
    return false;
  }
  const off_t before = lseek(in->fd.get(), 0, SEEK_CUR);
  // A stream of unknown length is read up to the limit and no further.
  const uint64_t length = in->size != MKROM_SIZE_UNKNOWN ? in->size : decoded_max;
  // On a terminal, a long encoding shows how far it has come.
  MkromLzmaProgress progress;
  if (::isatty(STDERR_FILENO) == 1) {
    mkrom_lzma_progress_start(&progress, in->path, in->size != MKROM_SIZE_UNKNOWN ? in->size : 0);
    e.progress = mkrom_lzma_progress;
    e.progress_context = &progress;
  }
  const int64_t written = lzma_encode_fd(in->fd.get(), length, fd, e);
  mkrom_lzma_progress_end(&progress, written >= 0, written >= 0 ? uint64_t(written) : 0);
  if (written < 0) {
    // The encoder's own line says what failed; this one says where.
    mkrom_error(MKROM_MSG_LZMA_FAILED, in->origin->c_str(), in->path.c_str());
    return false;
  }
  if (in->size == MKROM_SIZE_UNKNOWN) {
    uint8_t more;
    const ssize_t n = mkrom_input_read(in, &more, 1);
    if (n < 0) return false;
    if (n > 0) return refuse_too_large(*in, decoded_max);
  }
  const off_t after = lseek(in->fd.get(), 0, SEEK_CUR);
  in->consumed = (before >= 0 && after >= before) ? static_cast<uint64_t>(after - before) : in->size;
  return mkrom_stored_account(out, static_cast<uint64_t>(written));
}
