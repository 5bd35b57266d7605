// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_ec_header.h"

#include <cstring>

#include "format/checksum.h"
#include "format/format.h"

namespace {

// Translates between the 64 raw bytes of an EC header and UbiEcHeader, using the byte offsets
// below. Decoding checks the magic and then the CRC before it fills the output, so a refused
// header leaves the output untouched. Both writers store their fields first and seal last, because
// the CRC has to cover the bytes as they finally stand.
constexpr uint32_t kOffVersion = 4;
constexpr uint32_t kOffCounter = 8;
constexpr uint32_t kOffVidHeader = 16;
constexpr uint32_t kOffData = 20;
constexpr uint32_t kOffImageSeq = 24;
constexpr uint32_t kOffCrc = 60;

// The high word is widened before the shift; shifting a 32-bit value by 32 is undefined.
uint64_t get_be64(const uint8_t* p) { return (uint64_t(format_get_be32(p)) << 32) | format_get_be32(p + 4); }

void put_be64(uint8_t* p, uint64_t v) {
  format_put_be32(p, uint32_t(v >> 32));
  format_put_be32(p + 4, uint32_t(v));
}

// Covers bytes 0 to 59, so the CRC field never enters its own sum.
void seal(uint8_t* bytes) { format_put_be32(bytes + kOffCrc, ubi_crc32(bytes, kOffCrc)); }

}  // namespace

// zlib's CRC-32 inverts before and after; UBI starts from all ones as well
// but keeps the register as it ends.
uint32_t ubi_crc32(const uint8_t* data, uint32_t length) { return crc32(0, data, length) ^ 0xFFFFFFFFu; }

bool ubi_ec_header_decode(const uint8_t* bytes, UbiEcHeader* out) {
  if (format_get_be32(bytes) != UBI_EC_HEADER_MAGIC) return false;
  if (format_get_be32(bytes + kOffCrc) != ubi_crc32(bytes, kOffCrc)) return false;
  out->version = bytes[kOffVersion];
  out->counter = get_be64(bytes + kOffCounter);
  out->vid_header_offset = format_get_be32(bytes + kOffVidHeader);
  out->data_offset = format_get_be32(bytes + kOffData);
  out->image_seq = format_get_be32(bytes + kOffImageSeq);
  return true;
}

void ubi_ec_header_encode(const UbiEcHeader& header, uint8_t* bytes) {
  // Clears the reserved bytes, which the CRC covers too.
  std::memset(bytes, 0, UBI_EC_HEADER_SIZE);
  format_put_be32(bytes, UBI_EC_HEADER_MAGIC);
  bytes[kOffVersion] = header.version;
  put_be64(bytes + kOffCounter, header.counter);
  format_put_be32(bytes + kOffVidHeader, header.vid_header_offset);
  format_put_be32(bytes + kOffData, header.data_offset);
  format_put_be32(bytes + kOffImageSeq, header.image_seq);
  seal(bytes);
}

void ubi_ec_header_set_counter(uint8_t* bytes, uint64_t counter) {
  put_be64(bytes + kOffCounter, counter);
  seal(bytes);
}
