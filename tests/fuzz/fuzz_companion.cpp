// SPDX-License-Identifier: Apache-2.0
// The signed companion's parser (trust/companion.h) over arbitrary bytes,
// and the verified source reading a fixed image through what it parsed.
//
// Whatever the input holds, nothing crashes or reads past it; a companion
// that parses writes back to exactly the input; and reading the image
// through its digests hands out only bytes of the image, each chunk only
// when the parsed digest is that chunk's own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_common.h"
#include "trust/companion.h"
#include "trust/verified_reader.h"

namespace {

constexpr size_t kImageSize = 3 * TRUST_CHUNK_SIZE + 1000;

struct Ground {
  std::vector<uint8_t> image;
  std::string path;
};

const Ground& ground() {
  static const Ground* g = [] {
    fuzz_setup();
    auto* n = new Ground;
    n->image.resize(kImageSize);
    for (size_t i = 0; i < kImageSize; ++i) n->image[i] = static_cast<uint8_t>(i * 131 + (i >> 16));
    n->path = fuzz_nest().root + "/companion-image";
    std::ofstream(n->path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(n->image.data()), static_cast<std::streamsize>(kImageSize));
    return n;
  }();
  return *g;
}

void read_through(const Ground& g, const Companion& c) {
  const int fd = ::open(g.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fuzz_fail("cannot open the fixed image");
  VerifiedReader vs(fd, false, &c.chunks);
  if (!vs.ready()) fuzz_fail("no buffers");
  std::vector<uint8_t> piece(TRUST_CHUNK_SIZE);
  const uint64_t chunks = trust_chunk_count(c.chunks.image_size);
  for (uint64_t i = 0; i < chunks && i < 8; ++i) {
    const ssize_t n = vs.read_at(i * TRUST_CHUNK_SIZE, piece.data(), piece.size());
    if (n < 0) {
      if (errno != EBADMSG || !vs.changed()) fuzz_fail("a refusal that is not a changed chunk");
      break;  // nothing more is handed out after a refusal
    }
    const uint64_t start = i * TRUST_CHUNK_SIZE;
    if (start + uint64_t(n) > g.image.size() || std::memcmp(piece.data(), g.image.data() + start, size_t(n)) != 0) {
      fuzz_fail("handed out bytes that are not the image's");
    }
    uint8_t own[TRUST_CHUNK_DIGEST_BYTES];
    trust_chunk_digest(g.image.data() + start, size_t(n), own);
    if (std::memcmp(own, c.chunks.digests.data() + i * TRUST_CHUNK_DIGEST_BYTES, sizeof own) != 0) {
      fuzz_fail("handed out a chunk whose digest is not its own");
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Ground& g = ground();
  Companion c;
  if (trust_parse_companion(data, size, &c) == nullptr) {
    if (trust_companion_bytes(c) != std::vector<uint8_t>(data, data + size)) fuzz_fail("does not write back");
    if (c.chunks.digests.size() != trust_chunk_count(c.chunks.image_size) * TRUST_CHUNK_DIGEST_BYTES) {
      fuzz_fail("digests do not match the image size");
    }
    read_through(g, c);
  }
  // The trusted comment's field, read from the same bytes.
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  const std::string comment(reinterpret_cast<const char*>(data), size);
  if (trust_comment_companion(comment, digest) && comment.find(TRUST_COMMENT_CHUNKS_FIELD) == std::string::npos) {
    fuzz_fail("a digest from a comment without the field");
  }
  return 0;
}
