// SPDX-License-Identifier: Apache-2.0
#include "format/header_crc.h"

#include <cstring>

#include "format/checksum.h"
#include "format/format.h"

uint32_t format_header_crc(HeaderBuffer* buffer, uint32_t hsize) {
  std::memset(buffer->bytes + ROM_OFF_HCRC, 0, 4);
  if (hsize > sizeof buffer->bytes) hsize = sizeof buffer->bytes;
  return crc32(0, buffer->bytes, hsize);
}
