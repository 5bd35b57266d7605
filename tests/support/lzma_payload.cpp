// SPDX-License-Identifier: Apache-2.0
#include "tests/support/lzma_payload.h"

#include "tests/support/temp_file.h"

// Nothing has to rewind out before it is read back: fd_bytes reads from offset 0 whatever position
// the encoder left.
std::vector<uint8_t> lzma_payload_of_fd(int in, uint64_t length, const LzmaEncodeOptions& options) {
  UniqueFd out = temp_fd();
  if (lzma_encode_fd(in, length, out.get(), options) < 0) return {};
  return fd_bytes(out.get());
}

std::vector<uint8_t> lzma_payload(const std::vector<uint8_t>& plain, const LzmaEncodeOptions& options) {
  UniqueFd in = temp_fd(plain);
  // temp_fd leaves the file at position 0, so encoding covers plain from its first byte.
  return lzma_payload_of_fd(in.get(), options.open_size ? LZMA_ENCODE_TO_END : plain.size(), options);
}
