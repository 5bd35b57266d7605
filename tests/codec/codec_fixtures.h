// SPDX-License-Identifier: Apache-2.0
// Shared fixtures of the codec tests: the descriptor as messages show it and
// compressible input; temporary files and LZMA payloads come from
// tests/support.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/lzma_encode.h"
#include "common/unique_fd.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/temp_file.h"

// The descriptor as the decoder's messages show it.
inline std::string fd_shown(int fd) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return text;
}

// Compressible bytes with some structure: runs, repeats and noise, so the
// encoder produces literals, matches and repeated matches.
inline std::vector<uint8_t> compressible_bytes(size_t n, uint32_t seed = 7) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = (x & 7) == 0 ? static_cast<uint8_t>(x >> 8) : static_cast<uint8_t>("burnkit-"[i % 8] + (i / 4096));
  }
  return v;
}
