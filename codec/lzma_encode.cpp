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
#include "common/whole_io.h"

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
  if (!bk_write_all(w->fd, buf, size)) {
    w->failed = true;
    w->error = errno;
    return 0;  // less than size: the SDK ends the encoding
  }
  w->written += static_cast<int64_t>(size);
  return size;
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

CLzmaEncProps encoder_props(const LzmaEncodeOptions& options, uint64_t length) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = options.level;
  props.dictSize = options.dict_size;
  props.lc = options.lc;
  props.lp = options.lp;
  props.pb = options.pb;
  props.writeEndMark = (options.end_mark || options.open_size) ? 1 : 0;
  props.numThreads = 1;
  if (!options.open_size && length < UINT32_MAX) props.reduceSize = static_cast<UInt32>(length);
  return props;
}

// The SDK's encoder, destroyed on every return path.
struct Encoder {
  CLzmaEncHandle handle = LzmaEnc_Create(&lzma_heap_alloc);
  Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() {
    if (handle != nullptr) LzmaEnc_Destroy(handle, &lzma_heap_alloc, &lzma_heap_alloc);
  }
};

// The 13-byte header: the encoder's properties, then the size (all ones
// when open). False after the line of options the encoder refused.
bool encoder_header(const Encoder& enc, const CLzmaEncProps& props, uint64_t stored_size,
                    uint8_t (&header)[LZMA_HEADER_SIZE]) {
  SizeT props_size = LZMA_PROPS_SIZE;
  SRes res = LzmaEnc_SetProps(enc.handle, &props);
  if (res == SZ_OK) res = LzmaEnc_WriteProperties(enc.handle, header, &props_size);
  if (res != SZ_OK) {
    bk_report(CODEC_MSG_INVALID_LZMA_OPTIONS, res);
    return false;
  }
  for (int i = 0; i < 8; ++i) header[LZMA_PROPS_SIZE + i] = uint8_t(stored_size >> (8 * i));
  return true;
}

// How the encoding went, in the order a reader of the line wants it: a
// failed read or write names itself before the encoder's own code, and a
// known size that the input did not deliver would leave a payload that
// cannot be decoded.
int64_t encode_result(SRes res, const FdReader& reader, const FdWriter& writer, uint64_t length, bool open_size) {
  if (reader.failed) return report_read_failure(reader.error);
  if (writer.failed) return report_write_failure(writer.error);
  if (res != SZ_OK) {
    bk_report(CODEC_MSG_ENCODE_FAILED, res);
    return BK_FAILED;
  }
  if (!open_size && reader.taken != length) {
    bk_report(CODEC_MSG_LZMA_INPUT_SHORT, static_cast<unsigned long long>(reader.taken),
              static_cast<unsigned long long>(length));
    return BK_FAILED;
  }
  return writer.written;
}

}  // namespace

int64_t lzma_encode_fd(int in, uint64_t length, int out, const LzmaEncodeOptions& options) {
  Encoder enc;
  if (enc.handle == nullptr) {
    bk_report(CODEC_MSG_ENCODER_FAILED);
    return BK_FAILED;
  }
  uint8_t header[LZMA_HEADER_SIZE];
  if (!encoder_header(enc, encoder_props(options, length), options.open_size ? kOpenSize : length, header)) {
    return BK_FAILED;
  }
  FdReader reader{{fd_read}, in, length, 0, false, 0};
  FdWriter writer{{fd_write}, out, 0, false, 0};
  if (fd_write(&writer.vt, header, sizeof header) != sizeof header) return report_write_failure(writer.error);
  ProgressRelay relay{{relay_progress}, &options};
  const SRes res = LzmaEnc_Encode(enc.handle, &writer.vt, &reader.vt, options.progress != nullptr ? &relay.vt : nullptr,
                                  &lzma_heap_alloc, &lzma_heap_alloc);
  return encode_result(res, reader, writer, length, options.open_size);
}
