// SPDX-License-Identifier: Apache-2.0
#include "flash/check_image.h"

#include <unistd.h>

#include <cstdio>

#include "common/plural.h"
#include "common/report.h"
#include "common/heap_buffer.h"
#include "flash/preflight.h"
#include "format/checksum.h"
#include "rom/rom_texts.h"
#include "rom/walk.h"

namespace {

constexpr uint32_t kPiece = 65536;

// What the file holds of one block's payload and, for a block with a check
// kind, whether those bytes give its check value.
struct PayloadCheck {
  bool read_failed = false;
  uint32_t held = 0;  // bytes of the payload in the file
  bool checked = false;
  uint32_t value = 0;
};

// Reads the whole stored payload once: the count tells a cut image, the same
// bytes give the check value. Prints nothing; the caller names the block.
PayloadCheck read_payload(const RomWalk& walk, unsigned char* buffer) {
  PayloadCheck r;
  const BlockHeader& h = walk.header;
  const uint32_t kind = h.flags & ROM_FLAG_CHECK_MASK;
  r.checked = kind == ROM_FLAG_CRC || kind == ROM_FLAG_CHECKSUM;
  const int64_t position = int64_t(walk.position) + h.hsize;
  if (!walk.image->reaches(position)) {
    r.read_failed = true;
    return r;
  }
  while (r.held < h.length) {
    const uint32_t want = h.length - r.held < kPiece ? h.length - r.held : kPiece;
    const ssize_t n = image_read_full(*walk.image, uint64_t(position) + r.held, buffer, want);
    if (n < 0) {
      r.read_failed = true;
      return r;
    }
    if (n == 0) break;
    const uint32_t got = static_cast<uint32_t>(n);
    if (r.checked) r.value = kind == ROM_FLAG_CRC ? crc32(r.value, buffer, got) : sum32(r.value, buffer, got);
    r.held += got;
  }
  return r;
}

// What the installation's pre-flight refuses in the block from its header
// alone, beyond the checks above (which it makes too): asked with every
// block selected and nothing forced, with the checks and the payload taken
// as good so that its first finding is one of these. Verdicts about the
// partition mean only that no device was asked. Returns 0 or 1.
int preflight_problem(const RomWalk& walk, const char* name) {
  PreflightBlock record = preflight_record(walk.index, walk.position, walk.raw.bytes, RomBlockCheck{false, ROM_VERIFY_NONE});
  record.payload_held = true;
  const InstallPlan every_block{};
  switch (preflight_block_verdict(record, every_block)) {
    case PREFLIGHT_SHORT_HEADER:
      bk_report(ROM_MSG_CHECK_SHORT_HEADER, walk.index, name, walk.header.hsize);
      return 1;
    case PREFLIGHT_BAD_PAYLOAD_TYPE:
      bk_report(ROM_MSG_CHECK_BAD_CYPHER, walk.index, name, walk.header.cypher);
      return 1;
    default:
      return 0;
  }
}

// One block's problems, each on its line. Returns how many; *cut tells a
// payload that the image ends inside.
int check_block(const RomWalk& walk, const RomBlockCheck& check, unsigned char* buffer, bool* cut) {
  const BlockHeader& h = walk.header;
  const RomShownText shown = format_shown_text(h.name, sizeof h.name);
  const char* name = shown.text;
  int problems = 0;
  if (check.bad_hcrc) {
    bk_report(ROM_MSG_CHECK_BAD_HCRC, walk.index, name);
    problems += 1;
  }
  const PayloadCheck p = read_payload(walk, buffer);
  if (p.read_failed) {
    if (walk.image->changed()) {
      bk_report(ROM_MSG_CHECK_NOT_SIGNED, walk.index, name,
                static_cast<unsigned long long>(walk.image->changed_at()));
    } else {
      bk_report(ROM_MSG_CHECK_READ_FAILED, walk.index, name);
    }
    return problems + 1;
  }
  if (p.held < h.length) {
    *cut = true;
    bk_report(ROM_MSG_CHECK_CUT, walk.index, name, p.held, h.length);
    problems += 1;
  } else if (p.checked && p.value != h.verify) {
    bk_report(ROM_MSG_CHECK_BAD_DATA, walk.index, name, p.value, h.verify);
    problems += 1;
  }
  return problems + preflight_problem(walk, name);
}

// Every block's problems, counted, through one buffer for the payloads.
class CheckVisitor final : public RomWalkVisitor {
 public:
  explicit CheckVisitor(unsigned char* buffer) : buffer_(buffer) {}

  int block(RomWalk* walk, const RomBlockCheck& check) override {
    problems += check_block(*walk, check, buffer_, &cut);
    return BK_OK;
  }

  int problems = 0;
  bool cut = false;  // a payload that the image ends inside

 private:
  unsigned char* buffer_;
};

// What the walk's end tells about the image: the problem of the header or
// total that ended it, or, after a clean end, a tail too short for a header
// and a ROM header whose counts disagree with the blocks found. first: the
// position of the first block. Returns how many.
int end_problems(RomWalkEnd end, const RomWalk& walk, const RomHeader& rom, int64_t first, bool cut) {
  if (end == RomWalkEnd::kBadHsize) {
    bk_report(ROM_MSG_CHECK_BAD_HSIZE, walk.index, walk.header.hsize);
    return 1;
  }
  if (end != RomWalkEnd::kEnd) return 1;
  // An image that ends inside a payload has said so; the blocks and bytes
  // that it lacks after that are the same problem, not another.
  if (cut) return 0;
  return rom_walk_end_disagreements(walk, rom, first, true);
}

}  // namespace

int flash_check_image(const char* path, ImageReader& image) {
  RomWalk walk;
  RomHeader rom{};
  if (rom_walk_open(&walk, path, &rom, image) != BK_OK) return BK_FAILED;
  HeapBuffer buffer(kPiece);
  if (!buffer) {
    bk_report(ROM_MSG_MALLOC_FAILED, int(kPiece));
    return BK_FAILED;
  }
  const int64_t first = walk.position;
  CheckVisitor visitor(buffer.data());
  const RomWalkEnd end = rom_walk_each(&walk, visitor);
  const int problems = visitor.problems + end_problems(end, walk, rom, first, visitor.cut);
  if (problems == 0) bk_report(ROM_MSG_CHECK_GOOD, path, walk.index, bk_plural(walk.index, "block", "blocks"));
  return problems == 0 ? BK_OK : BK_FAILED;
}
