// SPDX-License-Identifier: Apache-2.0
#include "codec/lzma_decode.h"

#include <LzmaDec.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "codec/codec_texts.h"
#include "codec/lzma_alloc.h"
#include "common/report.h"
#include "common/heap_buffer.h"

namespace {

// One chunk each: the image is read in requests of this size and the sink
// never receives more than this at once.
constexpr size_t kBufferSize = CODEC_CHUNK_SIZE;
// All 64 size bits set: the size is open and the stream ends with an end mark.
constexpr uint64_t kOpenSize = UINT64_MAX;
constexpr size_t kSizeOffset = LZMA_PROPS_SIZE;
// The decoder raises every smaller dictionary size to this (4 KiB); an empty
// stream thus still gets a dictionary to point at.
constexpr uint64_t kDictionaryMin = 1u << 12;

// The descriptor as the messages show it, in pointer notation.
void* fd_shown(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd)); }

// The payload as the decoder may read it: no further than the block's
// stored length. The bytes after it (padding, the next block) are not this
// payload, and the header's check value covers only the stored length, so
// a stream that needs more is cut short like a payload the file cuts off.
struct PayloadInput {
  ImageReader* image;
  uint64_t at;    // the next stored byte to read
  uint32_t left;  // stored bytes not yet read
};

// The input reader: one read per request; 0 bytes at the end of the payload.
SRes read_input(PayloadInput& in, uint8_t* buf, size_t* size) {
  if (*size > in.left) *size = in.left;
  if (*size == 0) return SZ_OK;
  const ssize_t got = image_read_full(*in.image, in.at, buf, *size);
  if (got < 0) {
    *size = 0;
    return SZ_ERROR_READ;
  }
  *size = static_cast<size_t>(got);
  in.at += static_cast<uint64_t>(got);
  in.left -= static_cast<uint32_t>(got);
  return SZ_OK;
}

SRes read_header(PayloadInput& fd, uint8_t* header) {
  size_t have = 0;
  while (have < LZMA_HEADER_SIZE) {
    size_t size = LZMA_HEADER_SIZE - have;
    if (read_input(fd, header + have, &size) != SZ_OK) return SZ_ERROR_READ;
    if (size == 0) return SZ_ERROR_INPUT_EOF;
    have += size;
  }
  return SZ_OK;
}

uint64_t header_unpack_size(const uint8_t* header) {
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = (size << 8) | header[kSizeOffset + i];
  return size;
}

}  // namespace

LzmaHeaderAnswer codec_lzma_header_at(ImageReader& in, int64_t offset, uint32_t length, uint64_t* size) {
  uint8_t header[LZMA_HEADER_SIZE];
  if (length < LZMA_HEADER_SIZE || offset < 0) return LZMA_HEADER_UNREADABLE;
  // Whole, even where a reader's chunk ends inside it.
  const ssize_t got = image_read_full(in, uint64_t(offset), header, sizeof header);
  if (got != static_cast<ssize_t>(sizeof header)) return LZMA_HEADER_UNREADABLE;
  *size = header_unpack_size(header);
  if (*size == kOpenSize) return LZMA_HEADER_OPEN;
  CLzmaProps props;
  return LzmaProps_Decode(&props, header, LZMA_PROPS_SIZE) == SZ_OK ? LZMA_HEADER_SIZED : LZMA_HEADER_REFUSED;
}

namespace {

struct OutStream {
  OutputSink sink;
  void* context;
  bool stopped;  // the sink answered BK_STOPPED
};

struct StreamBuffers {
  uint8_t* in;
  uint8_t* out;
};

// One decoding run: the decoder, where it reads and delivers, and how far
// it got.
struct LzmaRun {
  CLzmaDec state;
  PayloadInput in;
  OutStream out;
  StreamBuffers buf;
  uint64_t unpack_size;  // kOpenSize: the stream ends with an end mark
  // The most bytes the dictionary can hold without wrapping, when it is
  // smaller than the stream's own (kOpenSize otherwise). The decoder accepts
  // distances up to the stream's dictionary, so once the output went past a
  // smaller buffer it would read outside it: decoding stops at the cap.
  uint64_t cap;
  uint64_t produced;  // bytes delivered
  size_t in_pos;      // the next unread byte of buf.in
  size_t in_size;     // the bytes in buf.in
  bool known() const { return unpack_size != kOpenSize; }
};

// How much the next step may produce, and whether it must finish the
// stream. False (after its line) when an open-size stream reached the cap.
bool next_room(const LzmaRun& r, SizeT* room, ELzmaFinishMode* mode) {
  *room = kBufferSize;
  *mode = LZMA_FINISH_ANY;
  if (r.known() && r.unpack_size - r.produced < kBufferSize) {
    *room = static_cast<SizeT>(r.unpack_size - r.produced);
    *mode = LZMA_FINISH_END;
  }
  if (r.cap == kOpenSize) return true;
  if (r.produced == r.cap) {
    bk_report(CODEC_MSG_PAST_OUTPUT_LIMIT, static_cast<unsigned long long>(r.cap - 1));
    return false;
  }
  if (r.cap - r.produced < *room) *room = static_cast<SizeT>(r.cap - r.produced);
  return true;
}

// Hands one decoded piece to the sink (the decoder's output stream). A
// sink that refuses a piece (a full disk, a failing flash) ends the
// decoding: going on would report success for a payload with a hole. A
// stop request ends it without a line.
bool deliver(LzmaRun& r, SizeT piece) {
  const int32_t taken = r.out.sink(r.out.context, r.buf.out, static_cast<uint32_t>(piece));
  if (taken == static_cast<int32_t>(piece)) return true;
  if (taken == BK_STOPPED) {
    r.out.stopped = true;
    return false;
  }
  bk_report(CODEC_MSG_STREAM_WRITE_FAILED);
  bk_report(CODEC_MSG_DECODE_WRITE_FAILED);
  return false;
}

// Decodes until the known size has been produced or, with an open size,
// until the end mark.
SRes lzma_decode_stream(LzmaRun& r) {
  LzmaDec_Init(&r.state);
  for (;;) {
    if (r.in_pos == r.in_size) {
      r.in_size = kBufferSize;
      r.in_pos = 0;
      if (read_input(r.in, r.buf.in, &r.in_size) != SZ_OK) return SZ_ERROR_READ;
    }
    SizeT out_processed = 0;
    ELzmaFinishMode finish_mode = LZMA_FINISH_ANY;
    if (!next_room(r, &out_processed, &finish_mode)) return SZ_ERROR_OUTPUT_EOF;
    SizeT in_processed = r.in_size - r.in_pos;
    ELzmaStatus status;
    const SRes res = LzmaDec_DecodeToBuf(&r.state, r.buf.out, &out_processed, r.buf.in + r.in_pos, &in_processed,
                                         finish_mode, &status);
    r.in_pos += in_processed;
    r.produced += out_processed;
    if (!deliver(r, out_processed)) return SZ_ERROR_WRITE;
    if (res != SZ_OK) return res;
    if (r.known() && r.produced == r.unpack_size) return SZ_OK;
    if (in_processed == 0 && out_processed == 0) {
      if (!r.known() && status == LZMA_STATUS_FINISHED_WITH_MARK) return SZ_OK;
      bk_report(CODEC_MSG_NO_END_MARK);
      return SZ_ERROR_DATA;
    }
  }
}

// LzmaDec_Allocate, with the dictionary sized to what this stream can use.
// The decoder only ever refers back into bytes it has produced, so with a
// known size it never needs more dictionary than that size, whatever the
// header asks for: a 96 KiB block whose header names 4 GiB would otherwise
// fail on a 32-bit device that cannot hand out 4 GiB. The header's
// properties go to the decoder unchanged, and it checks every distance
// against them as before. With an open size the same holds for the most
// output the caller can use (a 4 MiB partition has no use for the 1 GiB
// dictionary a header may name); without such a bound the header's value
// stands.
// *cap is the run's: set when an open-size stream gets less
// dictionary than it names. One byte past the limit is kept, so that an
// end mark right at the limit is still read and anything more is refused.
SRes allocate_decoder(CLzmaDec* state, const uint8_t* header, uint64_t unpack_size, uint64_t output_limit,
                      uint64_t* cap) {
  *cap = kOpenSize;
  const SRes res = LzmaDec_AllocateProbs(state, header, LZMA_PROPS_SIZE, &lzma_heap_alloc);
  if (res != SZ_OK) return res;
  uint64_t dictionary = state->prop.dicSize;  // at least kDictionaryMin
  const bool bounded = unpack_size == kOpenSize && output_limit != 0 && output_limit < kOpenSize - 1;
  const uint64_t usable = unpack_size != kOpenSize ? unpack_size : bounded ? output_limit + 1 : kOpenSize;
  if (usable < dictionary) {
    dictionary = usable < kDictionaryMin ? kDictionaryMin : usable;
    if (bounded) *cap = usable;
  }
  state->dic = static_cast<Byte*>(lzma_heap_alloc.Alloc(&lzma_heap_alloc, static_cast<size_t>(dictionary)));
  if (state->dic == nullptr) {
    LzmaDec_FreeProbs(state, &lzma_heap_alloc);
    return SZ_ERROR_MEM;
  }
  state->dicBufSize = static_cast<SizeT>(dictionary);
  return SZ_OK;
}

// The run's result: the bytes produced, or a failure.
int32_t run_result(const LzmaRun& r, SRes res, const ImageReader& in) {
  if (r.out.stopped) return BK_FAILED;
  if (res == SZ_ERROR_READ && in.changed()) return BK_CHANGED;
  if (res != SZ_OK) {
    // A stream that does not decode has no error number of its own; a read
    // error keeps the one its read set.
    if (res != SZ_ERROR_READ && res != SZ_ERROR_MEM && res != SZ_ERROR_WRITE) errno = EBADMSG;
    bk_report(CODEC_MSG_LZMA_DECODE_FAILED, fd_shown(in.descriptor()), res);
    return BK_FAILED;
  }
  // With a known size this is that size; with an open one, what the end
  // mark closed. Either way it must be representable as a result.
  if (!codec_count_fits(0, r.produced)) {
    bk_report(CODEC_MSG_DECODED_TOO_LARGE, static_cast<unsigned long long>(r.produced));
    return BK_FAILED;
  }
  return static_cast<int32_t>(r.produced);
}

}  // namespace

int32_t codec_lzma_decode_region(ImageReader& in, int32_t offset, uint32_t length, OutputSink sink, void* context,
                           uint64_t output_limit) {
  if (in.descriptor() < 0) {
    bk_report(CODEC_MSG_INVALID_INPUT, fd_shown(in.descriptor()));
    return BK_FAILED;
  }
  if (!in.reaches(offset)) {
    bk_report(CODEC_MSG_SEEK_AT_FAILED, offset);
    return BK_FAILED;
  }
  return codec_lzma_decode(in, offset, length, sink, context, output_limit);
}

int32_t codec_lzma_decode(ImageReader& in, int32_t offset, uint32_t length, OutputSink sink, void* context,
                          uint64_t output_limit) {
  // The callers report a payload too short for its header or one the
  // decoder cannot take.
  uint8_t header[LZMA_HEADER_SIZE];
  PayloadInput input{&in, static_cast<uint64_t>(offset), length};
  const SRes header_read = read_header(input, header);
  if (header_read == SZ_ERROR_READ && in.changed()) return BK_CHANGED;
  // Without a line of their own, but with errno saying why, for theirs.
  if (header_read != SZ_OK) {
    if (header_read == SZ_ERROR_INPUT_EOF) errno = ENODATA;
    return BK_FAILED;
  }
  HeapBuffer buffers(2 * kBufferSize);
  if (!buffers) {
    bk_report(CODEC_MSG_MALLOC_FAILED, static_cast<int>(2 * kBufferSize));
    return BK_FAILED;
  }
  LzmaRun run{};
  LzmaDec_Construct(&run.state);
  run.in = input;
  run.out = OutStream{sink, context, false};
  run.buf = StreamBuffers{buffers.data(), buffers.data() + kBufferSize};
  run.unpack_size = header_unpack_size(header);
  const SRes allocated = allocate_decoder(&run.state, header, run.unpack_size, output_limit, &run.cap);
  if (allocated != SZ_OK) {
    errno = allocated == SZ_ERROR_MEM ? ENOMEM : EBADMSG;  // properties the decoder cannot take
    return BK_FAILED;
  }
  const SRes res = lzma_decode_stream(run);
  LzmaDec_Free(&run.state, &lzma_heap_alloc);
  return run_result(run, res, in);
}
