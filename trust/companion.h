// SPDX-License-Identifier: Apache-2.0
// The signed companion of an image, written by mkrom --sign beside the
// signature (IMAGE.minisig.chunks): the digest of every 64 KiB chunk of the
// image and a copy of every block header the walk meets, with its
// position. The trusted comment of IMAGE.minisig carries the companion's
// own digest ("chunks:" and 64 hexadecimal digits), so the one Ed25519
// signature over that comment vouches for the companion, and through it for
// every chunk: burnkit checks two small files and then each chunk as it
// reads it, in one pass, from a file or from a pipe. minisign -V verifies
// the image exactly as before; it shows the extra field and ignores it.
//
// Layout, every number big-endian:
//   0   8  "BKCHUNKS"
//   8   4  format, 1
//  12   4  chunk size, 65536
//  16   8  image size in bytes
//  24   4  digest size, 32 (BLAKE2b-256)
//  28   4  number of headers, H
//  32      one digest per chunk, in file order
//   then   H times: 8-byte position of the header, its 128 bytes
// Nothing follows; a file of any other length is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trust/chunk_digests.h"

inline constexpr const char* TRUST_COMPANION_SUFFIX = ".chunks";
inline constexpr const char* TRUST_COMMENT_CHUNKS_FIELD = "chunks:";
inline constexpr size_t TRUST_COMPANION_HEADER_BYTES = 128;
// An image of up to 4 GiB (65536 chunks, 2 MiB of digests) with up to
// 65536 blocks; anything larger is no companion of ours.
inline constexpr uint64_t TRUST_COMPANION_IMAGE_MAX = 1ull << 32;
inline constexpr uint32_t TRUST_COMPANION_HEADERS_MAX = 65536;
inline constexpr size_t TRUST_COMPANION_FILE_MAX =
    32 + (TRUST_COMPANION_IMAGE_MAX / TRUST_CHUNK_SIZE) * TRUST_CHUNK_DIGEST_BYTES +
    size_t(TRUST_COMPANION_HEADERS_MAX) * (8 + TRUST_COMPANION_HEADER_BYTES);

struct CompanionHeader {
  uint64_t position;
  uint8_t bytes[TRUST_COMPANION_HEADER_BYTES];
};

struct Companion {
  ChunkDigests chunks;
  std::vector<CompanionHeader> headers;
  // The bytes before the first block header (the ROM header), which the
  // chunk list does not carry: empty, or all of them as fetched, so that
  // the first chunk can be rebuilt too (trust/chunk_plan.h) and is then
  // checked against its digest like every other. Not part of the file.
  std::vector<uint8_t> lead;
};

// Null when data holds a companion (filled into *out), else the reason.
const char* trust_parse_companion(const uint8_t* data, size_t size, Companion* out);
std::vector<uint8_t> trust_companion_bytes(const Companion& c);

// The headers that the block walk meets in an image of size bytes read
// through fd by position: from the ROM header's hsize (0 for a block file),
// header after header by total, while 128 bytes remain and hsize and total
// can carry the walk. BK_OK, or BK_ERRNO with errno set.
int trust_collect_headers(int fd, uint64_t size, std::vector<CompanionHeader>* headers);

// Follows the block walk through an image handed over piece by piece, in
// file order, so that a single pass over the image knows which pieces hold
// the headers that show info reads (the first 128 bytes, then every block
// header the walk meets).
struct WalkFollower {
  uint64_t size = 0;
  uint64_t next = 0;  // position of the header being collected
  uint32_t have = 0;  // its bytes collected so far
  bool first = true;  // the header at 0, a ROM header or the first block's
  bool done = false;
  uint8_t header[TRUST_COMPANION_HEADER_BYTES] = {};
};
// True when the piece [start, start + n) holds bytes of a header the walk
// reads.
bool trust_walk_feed(WalkFollower* w, uint64_t start, const uint8_t* data, size_t n);

// "chunks:" and the hexadecimal BLAKE2b-256 digest of the companion's bytes.
std::string trust_companion_field(const std::vector<uint8_t>& companion);
// The digest the trusted comment names (its "chunks:" field, tab-separated),
// or false when it names none.
bool trust_comment_companion(const std::string& comment, uint8_t digest[TRUST_CHUNK_DIGEST_BYTES]);
