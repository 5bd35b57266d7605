#include "tools/mkrom/lzma_encoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codec/lzma_encode.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"

bool mkrom_lzma_encode(InputFile* in, const LzmaOptions& o, StoredWriter* out) {
  if (!o.open_size && in->size == MKROM_SIZE_UNKNOWN) {
    mkrom_error(MKROM_MSG_LZMA_NEEDS_SIZE, in->origin->c_str(), in->path.c_str());
    return false;
  }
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
  const int64_t written = lzma_encode_fd(in->fd.get(), o.open_size ? LZMA_ENCODE_TO_END : in->size, fd, e);
  if (written < 0) {
    // The encoder's own line says what failed; this one says where.
    mkrom_error(MKROM_MSG_LZMA_FAILED, in->origin->c_str(), in->path.c_str());
    return false;
  }
  const off_t after = lseek(in->fd.get(), 0, SEEK_CUR);
  in->consumed = (before >= 0 && after >= before) ? static_cast<uint64_t>(after - before) : in->size;
  return mkrom_stored_account(out, static_cast<uint64_t>(written));
}
