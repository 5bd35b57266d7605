// Shared fixtures of the codec tests: anonymous temporary files holding
// given bytes, reading a descriptor back, LZMA payloads made on the spot.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/lzma_encode.h"
#include "common/unique_fd.h"

// A read-write file that is already unlinked, holding bytes, positioned at 0.
inline UniqueFd temp_fd(const std::vector<uint8_t>& bytes = {}) {
  char path[] = "/tmp/burnkit-codec-XXXXXX";
  UniqueFd fd(mkstemp(path));
  unlink(path);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Everything in the file behind fd, from position 0, whatever its position.
inline std::vector<uint8_t> fd_bytes(int fd) {
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.insert(out.end(), buf, buf + n);
    at += n;
  }
  return out;
}

// The descriptor as the decoder's messages show it.
inline std::string fd_shown(int fd) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return text;
}

// A cypher1 payload (13-byte header and stream) of plain.
inline std::vector<uint8_t> lzma_payload(const std::vector<uint8_t>& plain,
                                         const LzmaEncodeOptions& options = {}) {
  UniqueFd in = temp_fd(plain);
  UniqueFd out = temp_fd();
  const uint64_t length = options.open_size ? LZMA_ENCODE_TO_END : plain.size();
  if (lzma_encode_fd(in.get(), length, out.get(), options) < 0) return {};
  return fd_bytes(out.get());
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
