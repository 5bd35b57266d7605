// SPDX-License-Identifier: Apache-2.0
// Test helpers: capture what a call prints on standard output or standard
// error, read a file back, make bytes that show where they belong.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// Runs fn with file descriptor fd (1 or 2) redirected into a temporary file
// and returns everything written there, buffered stdio output included.
inline std::string capture_fd(int fd, const std::function<void()>& fn) {
  FILE* stream = fd == 2 ? stderr : stdout;
  std::fflush(stream);
  char path[] = "/tmp/burnkit-capture-XXXXXX";
  int tmp = mkstemp(path);
  unlink(path);
  int saved = dup(fd);
  dup2(tmp, fd);
  fn();
  std::fflush(stream);
  dup2(saved, fd);
  close(saved);
  std::string out;
  lseek(tmp, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(tmp);
  return out;
}

inline std::string capture_stdout(const std::function<void()>& fn) { return capture_fd(1, fn); }

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// A payload whose bytes depend on their position, so misplaced data shows.
inline std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}
