// SPDX-License-Identifier: Apache-2.0
#include "codec/lzma_encode.h"

#include <LzmaEnc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/codec_texts.h"
#include "codec/lzma_alloc.h"
#include "codec/lzma_decode.h"
#include "common/report.h"

namespace {

constexpr uint64_t kOpenSize = UINT64_MAX;

// The SDK hands the stream pointer back to the callbacks; the interface
// record comes first so the pointer is also the reader's own.
struct FdReader {
  ISeqInStream vt;
  int fd;
  uint64_t left;
  uint64_t taken;
  bool failed;
  int error;  // errno of the failed read, for the line printed afterwards
};

struct FdWriter {
  ISeqOutStream vt;
  int fd;
  int64_t written;
  bool failed;
  int error;
};

SRes fd_read(void* p, void* buf, size_t* size) {
  auto* r = static_cast<FdReader*>(p);
  const size_t want = r->left < *size ? static_cast<size_t>(r->left) : *size;
  if (want == 0) {
    *size = 0;
    return SZ_OK;
  }
  const ssize_t got = ::read(r->fd, buf, want);
  if (got < 0) {
    r->failed = true;
    r->error = errno;
    *size = 0;
    return SZ_ERROR_READ;
  }
  *size = static_cast<size_t>(got);
  r->left -= static_cast<uint64_t>(got);
  r->taken += static_cast<uint64_t>(got);
  return SZ_OK;
}

size_t fd_write(void* p, const void* buf, size_t size) {
  auto* w = static_cast<FdWriter*>(p);
  const auto* bytes = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(w->fd, bytes + done, size - done);
    if (n <= 0) {
      w->failed = true;
      w->error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  w->written += static_cast<int64_t>(done);
  return done;
}

// The SDK's progress interface, handing the figures to the options' watcher.
struct ProgressRelay {
  ICompressProgress vt;
  const LzmaEncodeOptions* options;
};

SRes relay_progress(void* p, UInt64 in_size, UInt64 out_size) {
  const auto* relay = static_cast<const ProgressRelay*>(p);
  relay->options->progress(relay->options->progress_context, in_size, out_size);
  return SZ_OK;
}

int64_t report_read_failure(int error) {
  errno = error;
  bk_report(CODEC_MSG_READ_LZMA_INPUT_FAILED);
  return BK_FAILED;
}

int64_t report_write_failure(int error) {
  errno = error;
  bk_report(CODEC_MSG_WRITE_LZMA_OUTPUT_FAILED);
  return BK_FAILED;
}

}  // namespace

int64_t lzma_encode_fd(int in, uint64_t length, int out, const LzmaEncodeOptions& options) {
  const bool open_size = options.open_size;
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = options.level;
  props.dictSize = options.dict_size;
  props.lc = options.lc;
  props.lp = options.lp;
  props.pb = options.pb;
  props.writeEndMark = (options.end_mark || open_size) ? 1 : 0;
  props.numThreads = 1;
  if (!open_size && length < UINT32_MAX) props.reduceSize = static_cast<UInt32>(length);

  CLzmaEncHandle enc = LzmaEnc_Create(&lzma_heap_alloc);
  if (enc == nullptr) {
    bk_report(CODEC_MSG_ENCODER_FAILED);
    return BK_FAILED;
  }

  uint8_t header[LZMA_HEADER_SIZE];
  SizeT props_size = LZMA_PROPS_SIZE;
  SRes res = LzmaEnc_SetProps(enc, &props);
  if (res == SZ_OK) res = LzmaEnc_WriteProperties(enc, header, &props_size);
  if (res != SZ_OK) {
    LzmaEnc_Destroy(enc, &lzma_heap_alloc, &lzma_heap_alloc);
    bk_report(CODEC_MSG_INVALID_LZMA_OPTIONS, res);
    return BK_FAILED;
  }
  const uint64_t stored_size = open_size ? kOpenSize : length;
  for (int i = 0; i < 8; ++i) header[LZMA_PROPS_SIZE + i] = uint8_t(stored_size >> (8 * i));

  FdReader reader{{fd_read}, in, length, 0, false, 0};
  FdWriter writer{{fd_write}, out, 0, false, 0};
  if (fd_write(&writer.vt, header, sizeof header) != sizeof header) {
    LzmaEnc_Destroy(enc, &lzma_heap_alloc, &lzma_heap_alloc);
    return report_write_failure(writer.error);
  }
  ProgressRelay relay{{relay_progress}, &options};
  res = LzmaEnc_Encode(enc, &writer.vt, &reader.vt, options.progress != nullptr ? &relay.vt : nullptr,
                       &lzma_heap_alloc, &lzma_heap_alloc);
  LzmaEnc_Destroy(enc, &lzma_heap_alloc, &lzma_heap_alloc);

  if (reader.failed) return report_read_failure(reader.error);
  if (writer.failed) return report_write_failure(writer.error);
  if (res != SZ_OK) {
    bk_report(CODEC_MSG_ENCODE_FAILED, res);
    return BK_FAILED;
  }
  // A known size promised in the header that the input did not deliver
  // would make the payload undecodable.
  if (!open_size && reader.taken != length) {
    bk_report(CODEC_MSG_LZMA_INPUT_SHORT, static_cast<unsigned long long>(reader.taken),
                static_cast<unsigned long long>(length));
    return BK_FAILED;
  }
  return writer.written;
}
