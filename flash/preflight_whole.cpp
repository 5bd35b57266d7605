// SPDX-License-Identifier: Apache-2.0
#include "flash/preflight_whole.h"

#include <cerrno>

#include "codec/decode.h"
#include "common/heap_buffer.h"
#include "common/image_reader.h"
#include "common/report.h"
#include "flash/install_block.h"
#include "flash/install_codec_texts.h"
#include "flash/mtd/flash_texts.h"
#include "rom/rom_texts.h"

namespace {

// One chunk of a signed image's chunk list per read.
constexpr size_t kWholeReadPiece = 64 * 1024;

// Decoding to nowhere: counts what the stream delivers and stops it once it
// has delivered more than the partition takes.
struct DecodedCount {
  uint64_t count = 0;
  uint64_t room = 0;
};

int32_t count_decoded(void* context, const uint8_t*, uint32_t length) {
  DecodedCount* decoded = static_cast<DecodedCount*>(context);
  decoded->count += length;
  return decoded->count > decoded->room ? BK_STOPPED : static_cast<int32_t>(length);
}

// The decoded bytes the partition takes at most: one chunk per good erase
// block on NAND (the writer skips bad ones), its size elsewhere.
uint64_t partition_room(const PreflightBlock& block, const InstallPlan& plan) {
  const PreflightPartition& p = block.partition;
  if (p.kind != MTD_KIND_NAND) return p.size;
  const FlashChunking chunking =
      flash_chunking(p.kind, block.header.type, plan.block_align, p.erasesize, p.writesize, p.oobsize);
  const uint64_t blocks = p.erasesize != 0 ? p.size / p.erasesize : 0;
  const uint64_t good = blocks > p.bad_blocks ? blocks - p.bad_blocks : 0;
  return good * chunking.chunk_size;
}

}  // namespace

int preflight_file_disagreements(const RomWalk& walk, const RomHeader& rom, int64_t first,
                                 const std::vector<PreflightBlock>& blocks) {
  int lines = 0;
  uint64_t end = uint64_t(first);
  if (!blocks.empty()) end = uint64_t(blocks.back().offset) + blocks.back().header.total;
  const int found = static_cast<int>(blocks.size());
  if (walk.file_size > end) {
    // Fewer bytes than a header: the walk stopped before them.
    bk_report(ROM_MSG_CHECK_TAIL, static_cast<unsigned long long>(walk.file_size - end), found);
    lines += 1;
  } else if (walk.file_size < end && !blocks.empty() && blocks.back().payload_held) {
    // The payload is whole, its padding is not: the file was cut all the same.
    bk_report(ROM_MSG_ENDS_IN_PAYLOAD, blocks.back().index);
    lines += 1;
  }
  // Only the ROM header, whose checksum holds, still counts the blocks
  // that are gone, or that were added.
  const uint64_t length = end - uint64_t(first);
  if (walk.kind == ROM_KIND_ROM && (rom.blocks != uint32_t(found) || rom.length != length)) {
    bk_report(ROM_MSG_CHECK_ROM_COUNTS, rom.blocks, rom.length, found, static_cast<unsigned long long>(length));
    lines += 1;
  }
  return lines;
}

int preflight_read_whole(const RomWalk& walk) {
  HeapBuffer buffer(kWholeReadPiece);
  if (!buffer) {
    bk_report(FLASH_MSG_MALLOC_FAILED, static_cast<int>(kWholeReadPiece));
    return BK_FAILED;
  }
  ImageReader& image = *walk.image;
  for (uint64_t at = 0;;) {
    errno = 0;
    const ssize_t n = image.read_at(at, buffer.data(), kWholeReadPiece);
    if (n == 0) return BK_OK;
    if (n > 0) {
      at += uint64_t(n);
      continue;
    }
    if (image.changed()) {
      bk_report(FLASH_MSG_PREFLIGHT_NOT_SIGNED, walk.path, rom_changed_at(image));
    } else {
      bk_report(FLASH_MSG_PREFLIGHT_READ_FAILED, walk.path);
    }
    return BK_FAILED;
  }
}

void preflight_measure_open_streams(std::vector<PreflightBlock>* blocks, ImageReader& image,
                                    const InstallPlan& plan) {
  for (PreflightBlock& block : *blocks) {
    // Only a block that would be installed, whose size alone is unknown.
    if (block.decoded_size != PREFLIGHT_SIZE_OPEN) continue;
    // A UBI image or volume has rules of its own for an open size (its
    // image's head is decoded for them, a volume's size must be stated).
    if (block.header.type == ROM_BLK_TYPE_UBI || block.header.type == ROM_BLK_TYPE_UBI_VOLUME) continue;
    if (preflight_block_verdict(block, plan) != PREFLIGHT_INSTALL) continue;
    DecodedCount decoded;
    decoded.room = partition_room(block, plan);
    const CodecPayload payload = codec_payload_of(block.header, static_cast<int32_t>(block.offset + block.header.hsize));
    // The limit bounds the dictionary too: a header that asks for 1 GiB
    // gets no more than the partition takes.
    const int32_t result = codec_decode(payload, image, CodecOutput{count_decoded, &decoded, nullptr, decoded.room},
                                        FLASH_CODEC_TEXTS);
    if (decoded.count > decoded.room) {
      block.decoded_past_room = true;
      block.decoded_size = decoded.count;
    } else if (result >= 0) {
      block.decoded_size = decoded.count;
    } else {
      block.stream_fails = true;
    }
  }
}
