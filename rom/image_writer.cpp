#include "rom/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "rom/checksum.h"
#include "rom/header_crc.h"
#include "common/unique_fd.h"

namespace {

// Checksums need a 4-byte-aligned address; payload pieces handed in by
// callers may sit anywhere, so they pass through this staging buffer.
constexpr uint32_t kStageSize = 65536;

uint32_t sealed_hcrc(const uint8_t* encoded, uint32_t hsize) {
  HeaderBuffer b{};
  std::memcpy(b.bytes, encoded, ROM_HEADER_SIZE);
  return rom_header_crc(&b, hsize);
}

}  // namespace

RomVerifyState rom_verify_begin(uint32_t flags) {
  uint32_t kind = flags & ROM_FLAG_CHECK_MASK;
  return RomVerifyState{kind, kind == ROM_FLAG_CRC || kind == ROM_FLAG_CHECKSUM ? 0u : 0xFFFFFFFFu};
}

void rom_verify_update(RomVerifyState* s, const uint8_t* data, uint32_t length) {
  if (s->check_kind != ROM_FLAG_CRC && s->check_kind != ROM_FLAG_CHECKSUM) return;
  alignas(8) static uint8_t stage[kStageSize];
  while (length > 0) {
    uint32_t n = length < kStageSize ? length : kStageSize;
    const uint8_t* p = data;
    if ((reinterpret_cast<uintptr_t>(data) & 3u) != 0) {
      std::memcpy(stage, data, n);
      p = stage;
    }
    s->value = s->check_kind == ROM_FLAG_CRC ? crc32(s->value, p, n) : sum32(s->value, p, n);
    data += n;
    length -= n;
  }
}

uint32_t rom_verify_end(const RomVerifyState& s) { return s.value; }

bool rom_seal_block_header(BlockHeader* h, uint8_t out[ROM_HEADER_SIZE]) {
  h->magic = ROM_BLK_MAGIC;
  h->format = ROM_FORMAT_BLOCK;
  if (h->hsize == 0) h->hsize = ROM_HEADER_SIZE;
  if (!rom_block_total(h->hsize, h->length, &h->total)) return false;
  h->hcrc = 0;
  block_header_encode(*h, out);
  h->hcrc = sealed_hcrc(out, h->hsize);
  rom_put_be32(out + ROM_OFF_HCRC, h->hcrc);
  return true;
}

void rom_seal_rom_header(RomHeader* h, uint8_t out[ROM_HEADER_SIZE]) {
  h->magic = ROM_MAGIC;
  h->format = ROM_FORMAT_ROM;
  if (h->hsize == 0) h->hsize = ROM_HEADER_SIZE;
  h->verify = 0xFFFFFFFFu;
  h->hcrc = 0;
  rom_header_encode(*h, out);
  h->hcrc = sealed_hcrc(out, h->hsize);
  rom_put_be32(out + ROM_OFF_HCRC, h->hcrc);
}

bool rom_set_text(char* field, size_t width, const std::string& text) {
  if (text.size() > width || text.find('\0') != std::string::npos) return false;
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
  return true;
}

std::vector<uint8_t> rom_build_block(const ImageBlock& b) {
  BlockHeader h{};
  h.type = b.type;
  h.id = b.id;
  h.flags = b.flags;
  h.cypher = b.cypher;
  h.data_type = b.data_type;
  h.length = static_cast<uint32_t>(b.payload.size());
  rom_set_text(h.name, sizeof h.name, b.name.substr(0, sizeof h.name));
  rom_set_text(h.version, sizeof h.version, b.version.substr(0, sizeof h.version));
  RomVerifyState v = rom_verify_begin(b.flags);
  rom_verify_update(&v, b.payload.data(), h.length);
  h.verify = rom_verify_end(v);

  // A header size of 129 to 144 is a legitimate layout: the payload moves
  // with it. Any other size override is a fault and changes only the claim.
  const bool sized_layout = b.hsize && *b.hsize >= ROM_HEADER_SIZE && *b.hsize <= ROM_BLK_HSIZE_MAX;
  if (sized_layout) h.hsize = *b.hsize;

  uint8_t head[ROM_HEADER_SIZE];
  rom_seal_block_header(&h, head);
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
    h.hcrc = 0;
    block_header_encode(h, head);
    h.hcrc = sealed_hcrc(head, h.hsize);
    rom_put_be32(head + ROM_OFF_HCRC, h.hcrc);
  }
  if (b.bad_hcrc) rom_put_be32(head + ROM_OFF_HCRC, h.hcrc ^ 0x5A5A5A5Au);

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
  rom_set_text(h.dev_name, sizeof h.dev_name, r.dev_name.substr(0, sizeof h.dev_name));
  rom_set_text(h.oem_name, sizeof h.oem_name, r.oem_name.substr(0, sizeof h.oem_name));
  rom_set_text(h.version, sizeof h.version, r.version.substr(0, sizeof h.version));
  uint8_t head[ROM_HEADER_SIZE];
  rom_seal_rom_header(&h, head);
  if (r.magic || r.hsize) {
    if (r.magic) h.magic = *r.magic;
    if (r.hsize) h.hsize = *r.hsize;
    h.hcrc = 0;
    rom_header_encode(h, head);
    h.hcrc = sealed_hcrc(head, h.hsize);
    rom_put_be32(head + ROM_OFF_HCRC, h.hcrc);
  }
  if (r.bad_hcrc) rom_put_be32(head + ROM_OFF_HCRC, h.hcrc ^ 0x5A5A5A5Au);

  std::vector<uint8_t> out(head, head + ROM_HEADER_SIZE);
  out.insert(out.end(), body.begin(), body.end());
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
