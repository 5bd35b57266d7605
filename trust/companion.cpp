// SPDX-License-Identifier: Apache-2.0
#include "trust/companion.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstring>

#include "common/number.h"
#include "format/format.h"
#include "trust/minisign_hash.h"

namespace {

constexpr char kMagic[8] = {'B', 'K', 'C', 'H', 'U', 'N', 'K', 'S'};
constexpr uint32_t kFormat = 1;
constexpr size_t kFixed = 32;
constexpr size_t kEntry = 8 + TRUST_COMPANION_HEADER_BYTES;
// Where a block header keeps its length and its total.
constexpr size_t kOffLength = 20;
constexpr size_t kOffTotal = 24;

uint64_t get_be64(const uint8_t* p) { return (uint64_t(format_get_be32(p)) << 32) | format_get_be32(p + 4); }

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void put_be64(std::vector<uint8_t>* out, uint64_t v) {
  put_be32(out, static_cast<uint32_t>(v >> 32));
  put_be32(out, static_cast<uint32_t>(v));
}

// A digit of the digest as mkrom writes it: lower case only, so that a
// comment reads one way.
int hex_value(char c) { return c >= 'A' && c <= 'F' ? -1 : bk_hex_digit(c); }

}  // namespace

const char* trust_parse_companion(const uint8_t* data, size_t size, Companion* out) {
  if (size < kFixed || std::memcmp(data, kMagic, sizeof kMagic) != 0) return "not a chunk list";
  if (format_get_be32(data + 8) != kFormat) return "unknown format";
  if (format_get_be32(data + 12) != TRUST_CHUNK_SIZE) return "chunk size is not 65536";
  const uint64_t image_size = get_be64(data + 16);
  if (image_size > TRUST_COMPANION_IMAGE_MAX) return "image size too large";
  if (format_get_be32(data + 24) != TRUST_CHUNK_DIGEST_BYTES) return "digest size is not 32";
  const uint32_t header_count = format_get_be32(data + 28);
  if (header_count > TRUST_COMPANION_HEADERS_MAX) return "too many headers";
  const uint64_t digest_bytes = trust_chunk_count(image_size) * TRUST_CHUNK_DIGEST_BYTES;
  // Both counts are bounded above, so the sum cannot wrap.
  if (uint64_t(size) != kFixed + digest_bytes + uint64_t(header_count) * kEntry) return "wrong length";
  out->chunks.image_size = image_size;
  out->chunks.digests.assign(data + kFixed, data + kFixed + digest_bytes);
  out->headers.clear();
  out->headers.reserve(header_count);
  const uint8_t* entry = data + kFixed + digest_bytes;
  uint64_t previous = 0;
  for (uint32_t i = 0; i < header_count; ++i, entry += kEntry) {
    CompanionHeader h;
    h.position = get_be64(entry);
    // In walk order, each header inside the image.
    if ((i > 0 && h.position <= previous) || h.position + TRUST_COMPANION_HEADER_BYTES > image_size) {
      return "headers out of order or outside the image";
    }
    previous = h.position;
    std::memcpy(h.bytes, entry + 8, TRUST_COMPANION_HEADER_BYTES);
    out->headers.push_back(h);
  }
  return nullptr;
}

std::vector<uint8_t> trust_companion_bytes(const Companion& c) {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  put_be32(&out, kFormat);
  put_be32(&out, TRUST_CHUNK_SIZE);
  put_be64(&out, c.chunks.image_size);
  put_be32(&out, TRUST_CHUNK_DIGEST_BYTES);
  put_be32(&out, static_cast<uint32_t>(c.headers.size()));
  out.insert(out.end(), c.chunks.digests.begin(), c.chunks.digests.end());
  for (const CompanionHeader& h : c.headers) {
    put_be64(&out, h.position);
    out.insert(out.end(), h.bytes, h.bytes + TRUST_COMPANION_HEADER_BYTES);
  }
  return out;
}

namespace {

// The walk's next position after the header at w->next, or done.
void walk_advance(WalkFollower* w) {
  const uint8_t* h = w->header;
  const uint32_t hsize = format_get_be32(h + ROM_OFF_HSIZE);
  if (w->first) {
    w->first = false;
    if (format_get_be32(h + ROM_OFF_MAGIC) == ROM_MAGIC) {
      // rom_open refuses a ROM header above 128 bytes.
      if (hsize > ROM_HEADER_SIZE) w->done = true;
      w->next = hsize;
      w->have = 0;
      return;
    }
  }
  const uint32_t length = format_get_be32(h + kOffLength);
  const uint32_t total = format_get_be32(h + kOffTotal);
  if (hsize > ROM_BLK_HSIZE_MAX || total == 0 || total < uint64_t(hsize) + length ||
      w->next + total > uint64_t(INT32_MAX)) {
    w->done = true;
    return;
  }
  w->next += total;
  w->have = 0;
}

}  // namespace

bool trust_walk_feed(WalkFollower* w, uint64_t start, const uint8_t* data, size_t n) {
  bool holds = false;
  const uint64_t end = start + n;
  while (!w->done) {
    if (w->next + TRUST_COMPANION_HEADER_BYTES > w->size) {
      w->done = true;
      break;
    }
    const uint64_t from = w->next + w->have;
    if (from >= end) break;
    if (from < start) {  // fed out of order: nothing more can be followed
      w->done = true;
      break;
    }
    const uint64_t to = std::min<uint64_t>(end, w->next + TRUST_COMPANION_HEADER_BYTES);
    std::memcpy(w->header + w->have, data + (from - start), static_cast<size_t>(to - from));
    w->have += static_cast<uint32_t>(to - from);
    holds = true;
    if (w->have < TRUST_COMPANION_HEADER_BYTES) break;
    walk_advance(w);
  }
  return holds;
}

int trust_collect_headers(int fd, uint64_t size, std::vector<CompanionHeader>* headers) {
  headers->clear();
  uint8_t first[ROM_HEADER_SIZE];
  if (size < ROM_HEADER_SIZE) return BK_OK;
  if (minisign_read_at(fd, first, sizeof first, 0) != BK_OK) return BK_ERRNO;
  uint64_t position = format_get_be32(first + ROM_OFF_MAGIC) == ROM_MAGIC ? format_get_be32(first + ROM_OFF_HSIZE) : 0;
  while (position + ROM_HEADER_SIZE <= size && headers->size() < TRUST_COMPANION_HEADERS_MAX) {
    CompanionHeader h;
    h.position = position;
    if (minisign_read_at(fd, h.bytes, sizeof h.bytes, position) != BK_OK) return BK_ERRNO;
    headers->push_back(h);
    const uint32_t hsize = format_get_be32(h.bytes + ROM_OFF_HSIZE);
    const uint32_t length = format_get_be32(h.bytes + kOffLength);
    const uint32_t total = format_get_be32(h.bytes + kOffTotal);
    if (hsize > ROM_BLK_HSIZE_MAX || total == 0 || total < uint64_t(hsize) + length ||
        position + total > uint64_t(INT32_MAX)) {
      break;
    }
    position += total;
  }
  return BK_OK;
}

std::string trust_companion_field(const std::vector<uint8_t>& companion) {
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  trust_chunk_digest(companion.data(), companion.size(), digest);
  char hex[2 * TRUST_CHUNK_DIGEST_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(TRUST_COMMENT_CHUNKS_FIELD) + hex;
}

bool trust_comment_companion(const std::string& comment, uint8_t digest[TRUST_CHUNK_DIGEST_BYTES]) {
  const std::string field = std::string("\t") + TRUST_COMMENT_CHUNKS_FIELD;
  const std::string padded = "\t" + comment + "\t";
  const size_t at = padded.find(field);
  if (at == std::string::npos) return false;
  const size_t start = at + field.size();
  const size_t end = padded.find('\t', start);
  if (end - start != 2 * TRUST_CHUNK_DIGEST_BYTES) return false;
  for (size_t i = 0; i < TRUST_CHUNK_DIGEST_BYTES; ++i) {
    const int hi = hex_value(padded[start + 2 * i]);
    const int lo = hex_value(padded[start + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    digest[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}
