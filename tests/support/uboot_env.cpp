// SPDX-License-Identifier: Apache-2.0
#include "tests/support/uboot_env.h"

#include <zlib.h>

#include <algorithm>

namespace {

// Builds and parses single copies of a redundant U-Boot environment and picks the current one of
// two. Writer and reader share the checksum helper, which covers only the data after the header.
constexpr size_t kHeader = 5;  // CRC-32, then the flag byte

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The flag byte is outside the checksum, so changing it alone keeps a copy valid. The image must
// be at least `kHeader` bytes, or the length would wrap.
uint32_t data_crc(const std::vector<uint8_t>& image) {
  return uint32_t(crc32(0, image.data() + kHeader, uInt(image.size() - kHeader)));
}

}  // namespace

// The zero fill supplies the terminators: "a=1" and "b=2" start at 5 and 9, and the zero at 13
// ends the list. The strings must fit in `size`, as nothing checks it here.
std::vector<uint8_t> uboot_env_copy(uint8_t flag, const std::vector<std::string>& vars, size_t size) {
  std::vector<uint8_t> image(size, 0x00);
  size_t at = kHeader;
  for (const std::string& v : vars) {
    std::copy(v.begin(), v.end(), image.begin() + long(at));
    at += v.size() + 1;
  }
  const uint32_t crc = data_crc(image);
  for (int i = 0; i < 4; ++i) image[size_t(i)] = uint8_t(crc >> (8 * i));
  image[4] = flag;
  return image;
}

UbootEnvCopy uboot_env_read_copy(const std::vector<uint8_t>& image) {
  UbootEnvCopy c;
  if (image.size() <= kHeader) return c;
  c.valid = le32(image.data()) == data_crc(image);
  c.flag = image[4];
  for (size_t at = kHeader; at < image.size() && image[at] != 0;) {
    const auto end = std::find(image.begin() + long(at), image.end(), uint8_t(0));
    const std::string entry(image.begin() + long(at), end);
    const size_t equals = entry.find('=');
    // Splits at the first equals sign, so "a=b=c" gives a the value "b=c"; a repeated name keeps
    // its last value.
    c.vars[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
    at += entry.size() + 1;
  }
  return c;
}

bool uboot_env_current(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, UbootEnvCopy* current) {
  const UbootEnvCopy a = uboot_env_read_copy(first);
  const UbootEnvCopy b = uboot_env_read_copy(second);
  if (!a.valid && !b.valid) return false;
  // The subtraction wraps in 8 bits: flags 255 and 0 give 1, so the second copy wins. Equal flags,
  // or any other distance, select the first.
  if (a.valid && b.valid) {
    *current = uint8_t(b.flag - a.flag) == 1 ? b : a;
  } else {
    *current = a.valid ? a : b;
  }
  return true;
}
