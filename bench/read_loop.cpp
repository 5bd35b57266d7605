// SPDX-License-Identifier: Apache-2.0
// The physical limit of a command that reads a whole file once: read it in
// 64 KiB pieces and do nothing with them. Prints the byte count so that the
// reads cannot be left out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  static unsigned char buf[65536];
  unsigned long long total = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) total += static_cast<unsigned long long>(n);
  close(fd);
  std::printf("%llu\n", total);
  return n < 0;
}
