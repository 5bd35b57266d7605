// SPDX-License-Identifier: Apache-2.0
#include "trust/chunk_plan.h"

#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "trust/chunk_digests.h"

namespace {

constexpr size_t kOffLength = 20;
constexpr size_t kOffTotal = 24;

struct Span {
  uint64_t header;   // position of the block header
  uint64_t payload;  // its first stored byte
  uint64_t length;
  uint64_t end;      // the next header's position
};

// The blocks as the walk finds them; it stops where the chunk list's walk
// stopped, so nothing past that is known.
std::vector<Span> spans(const Companion& c) {
  std::vector<Span> out;
  for (const CompanionHeader& h : c.headers) {
    const uint32_t hsize = format_get_be32(h.bytes + ROM_OFF_HSIZE);
    const uint32_t length = format_get_be32(h.bytes + kOffLength);
    const uint32_t total = format_get_be32(h.bytes + kOffTotal);
    if (hsize > ROM_BLK_HSIZE_MAX || total == 0 || total < uint64_t(hsize) + length) break;
    out.push_back({h.position, h.position + hsize, length, h.position + total});
  }
  return out;
}

bool overlaps(uint64_t a, uint64_t a_end, uint64_t b, uint64_t b_end) { return a < b_end && b < a_end; }

}  // namespace

std::vector<uint8_t> trust_chunks_read(const Companion& c, const std::vector<bool>& installs) {
  const uint64_t size = c.chunks.image_size;
  std::vector<uint8_t> read(trust_chunk_count(size), 0);
  auto mark = [&](uint64_t from, uint64_t to) {
    to = std::min(to, size);
    for (uint64_t k = from / TRUST_CHUNK_SIZE; k * TRUST_CHUNK_SIZE < to; ++k) read[k] = 1;
  };
  const std::vector<Span> s = spans(c);
  for (size_t i = 0; i < c.headers.size(); ++i) {
    mark(c.headers[i].position, c.headers[i].position + TRUST_COMPANION_HEADER_BYTES);
    if (i < s.size() && i < installs.size() && installs[i] && s[i].length > 0)
      mark(s[i].payload, s[i].payload + s[i].length);
  }
  // The first header read tells a ROM from a block file.
  if (!read.empty()) read[0] = 1;
  return read;
}

bool trust_rebuild_chunk(const Companion& c, uint64_t index, TrustStoredBytes stored, void* ctx, uint8_t* buffer) {
  const uint64_t size = c.chunks.image_size;
  const uint32_t n = trust_chunk_length(size, index);
  if (n == 0) return false;
  const uint64_t start = index * TRUST_CHUNK_SIZE, end = start + n;
  const std::vector<Span> s = spans(c);
  // Only the stretch the walk covers is known: from the first block
  // header (or the start, with the bytes before it at hand) to the end of
  // the last block.
  if (s.empty() || end > s.back().end) return false;
  const bool lead_known = !c.lead.empty() && c.lead.size() == s.front().header;
  if (start < s.front().header && !lead_known) return false;
  std::memset(buffer, 0, n);  // padding and gaps are zero
  if (start < s.front().header) {
    const uint64_t to = std::min<uint64_t>(s.front().header, end);
    std::memcpy(buffer, c.lead.data() + start, size_t(to - start));
  }
  for (size_t i = 0; i < s.size(); ++i) {
    const Span& b = s[i];
    if (b.end <= start) continue;
    if (b.header >= end) break;
    if (overlaps(b.payload, b.payload + b.length, start, end)) {
      const uint64_t from = std::max(b.payload, start), to = std::min(b.payload + b.length, end);
      if (!stored(ctx, i, from - b.payload, buffer + (from - start), size_t(to - from))) return false;
    }
    const uint64_t h_end = b.header + TRUST_COMPANION_HEADER_BYTES;
    if (overlaps(b.header, h_end, start, end)) {
      const uint64_t from = std::max(b.header, start), to = std::min(h_end, end);
      std::memcpy(buffer + (from - start), c.headers[i].bytes + (from - b.header), size_t(to - from));
    }
  }
  return trust_chunk_matches(c.chunks, index, buffer, n);
}

TrustChunkPlan trust_plan_chunks(const Companion& c, const std::vector<uint8_t>& read, TrustStoredBytes stored,
                                 void* ctx) {
  TrustChunkPlan plan;
  const uint64_t count = trust_chunk_count(c.chunks.image_size);
  plan.use.assign(count, TRUST_CHUNK_UNREAD);
  std::vector<uint8_t> buffer(TRUST_CHUNK_SIZE);
  for (uint64_t k = 0; k < count && k < read.size(); ++k) {
    if (!read[k]) continue;
    plan.read_chunks++;
    if (trust_rebuild_chunk(c, k, stored, ctx, buffer.data())) {
      plan.use[k] = TRUST_CHUNK_HELD;
    } else {
      plan.use[k] = TRUST_CHUNK_FETCH;
      plan.fetch_chunks++;
      plan.fetch_bytes += trust_chunk_length(c.chunks.image_size, k);
    }
  }
  return plan;
}
