// SPDX-License-Identifier: Apache-2.0
#include "tests/support/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/unique_fd.h"
#include "format/header_crc.h"

namespace {

// Encodes a header whose fields were overridden, with the hcrc computed over
// what it now claims (hsize included), the way a producer would have sealed
// such a header; the hcrc itself is then faulted on its own by bad_hcrc.
template <typename Header>
void encode_resealed(Header* h, uint8_t* head, void (*encode)(const Header&, uint8_t*)) {
  h->hcrc = 0;
  encode(*h, head);
  HeaderBuffer b{};
  std::memcpy(b.bytes, head, ROM_HEADER_SIZE);
  h->hcrc = format_header_crc(&b, h->hsize);
  format_put_be32(head + ROM_OFF_HCRC, h->hcrc);
}

}  // namespace

ImageBlock image_block(int32_t id, uint32_t type, const std::string& name, std::vector<uint8_t> payload,
                       uint32_t cypher) {
  ImageBlock b;
  b.id = id;
  b.type = type;
  b.name = name;
  b.cypher = cypher;
  b.payload = std::move(payload);
  return b;
}

std::vector<uint8_t> rom_build_block(const ImageBlock& b) {
  BlockHeader h{};
  h.type = b.type;
  h.id = b.id;
  h.flags = b.flags;
  h.cypher = b.cypher;
  h.data_type = b.data_type;
  h.length = static_cast<uint32_t>(b.payload.size());
  format_set_text(h.name, sizeof h.name, b.name.substr(0, sizeof h.name));
  format_set_text(h.version, sizeof h.version, b.version.substr(0, sizeof h.version));
  RomVerifyState v = format_verify_begin(b.flags);
  format_verify_update(&v, b.payload.data(), h.length);
  h.verify = format_verify_end(v);

  // A header size of 129 to 144 is a legitimate layout: the payload moves
  // with it. Any other size override is a fault and changes only the claim.
  const bool sized_layout = b.hsize && *b.hsize >= ROM_HEADER_SIZE && *b.hsize <= ROM_BLK_HSIZE_MAX;
  if (sized_layout) h.hsize = *b.hsize;

  uint8_t head[ROM_HEADER_SIZE];
  format_seal_block_header(&h, head);
  // The padded size follows the real payload; faults below only change what
  // the header claims.
  const uint32_t stored_total = h.total;
  const uint32_t stored_hsize = h.hsize;

  bool faulty = b.magic || (b.hsize && !sized_layout) || b.length || b.total || b.verify;
  if (faulty) {
    if (b.magic) h.magic = *b.magic;
    if (b.hsize && !sized_layout) h.hsize = *b.hsize;
    if (b.length) h.length = *b.length;
    if (b.total) h.total = *b.total;
    if (b.verify) h.verify = *b.verify;
    encode_resealed(&h, head, format_encode_block_header);
  }
  if (b.bad_hcrc) format_put_be32(head + ROM_OFF_HCRC, h.hcrc ^ 0x5A5A5A5Au);

  // Bytes of a header larger than 128 are written as zeros, which is what
  // readers assume for the part they never read.
  std::vector<uint8_t> out(stored_total, 0);
  std::memcpy(out.data(), head, ROM_HEADER_SIZE);
  // An empty payload's data() may be null, which memcpy must not see even
  // for a count of 0.
  if (!b.payload.empty()) std::memcpy(out.data() + stored_hsize, b.payload.data(), b.payload.size());
  if (b.corrupt_payload && !b.payload.empty()) out[stored_hsize] ^= 0x01;
  return out;
}

std::vector<uint8_t> rom_build_image(const ImageRom& r, const std::vector<ImageBlock>& blocks) {
  std::vector<uint8_t> body;
  for (const ImageBlock& b : blocks) {
    std::vector<uint8_t> one = rom_build_block(b);
    body.insert(body.end(), one.begin(), one.end());
  }
  RomHeader h{};
  h.dev_id = r.dev_id;
  h.flags = r.flags;
  h.length = static_cast<uint32_t>(body.size());
  h.blocks = static_cast<uint32_t>(blocks.size());
  format_set_text(h.dev_name, sizeof h.dev_name, r.dev_name.substr(0, sizeof h.dev_name));
  format_set_text(h.oem_name, sizeof h.oem_name, r.oem_name.substr(0, sizeof h.oem_name));
  format_set_text(h.version, sizeof h.version, r.version.substr(0, sizeof h.version));
  uint8_t head[ROM_HEADER_SIZE];
  format_seal_rom_header(&h, head);
  if (r.magic || r.hsize) {
    if (r.magic) h.magic = *r.magic;
    if (r.hsize) h.hsize = *r.hsize;
    encode_resealed(&h, head, format_encode_rom_header);
  }
  if (r.bad_hcrc) format_put_be32(head + ROM_OFF_HCRC, h.hcrc ^ 0x5A5A5A5Au);

  // Sized once and filled in place: growing a vector that starts as the
  // 128-byte header makes g++ 12 at -O3 report a false array-bounds error
  // on the reallocation.
  std::vector<uint8_t> out(ROM_HEADER_SIZE + body.size());
  std::memcpy(out.data(), head, ROM_HEADER_SIZE);
  if (!body.empty()) std::memcpy(out.data() + ROM_HEADER_SIZE, body.data(), body.size());
  return out;
}

bool rom_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::close(fd.release()) == 0;
}
