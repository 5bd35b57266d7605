// SPDX-License-Identifier: Apache-2.0
// The peer of `burnkit -i -f crc`: read a file in 64 KiB pieces and run
// zlib's crc32 over them, nothing else.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  static unsigned char buf[65536];
  uLong crc = 0;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) crc = crc32(crc, buf, static_cast<uInt>(n));
  close(fd);
  std::printf("%08lx\n", crc);
  return n < 0;
}
