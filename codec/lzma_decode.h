// The adapter between an image file and the LZMA decoder for cypher1
// payloads: a 13-byte LZMA header followed by the stream.
#pragma once

#include <cstdint>

#include "codec/sink.h"

inline constexpr uint32_t LZMA_HEADER_SIZE = 13;

// Decodes the payload at offset and delivers it through sink. Returns the
// number of bytes produced (the header's size when it is known) or -14.
int32_t lzma_decode_region(int in, int32_t offset, uint32_t length, OutputSink sink, void* context);

struct DecodeFileContext {
  int fd;
  int32_t written;
};

// OutputSink that writes to DecodeFileContext::fd.
int32_t rom_cypher1_write(void* context, const uint8_t* data, uint32_t length);

int32_t rom_decode_cypher1(int in, int32_t offset, uint32_t length, int out, int32_t out_offset);
