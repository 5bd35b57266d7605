// SPDX-License-Identifier: Apache-2.0
#include "flash/preflight.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "codec/decode.h"
#include "common/plural.h"
#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/install_block.h"
#include "flash/preflight_ubi.h"
#include "flash/mtd/flash_writer.h"
#include "flash/mtd/mtd_platform.h"
#include "format/vocab.h"

namespace {

bool nand_type(uint8_t mtd_type) { return mtd_type == MTD_NANDFLASH || mtd_type == MTD_MLCNANDFLASH; }

// NOR, RAM and DataFlash take plain data; a ROM, a UBI volume or an absent
// device takes none.
bool plain_type(uint8_t mtd_type) {
  return mtd_type == MTD_NORFLASH || mtd_type == MTD_RAM || mtd_type == MTD_DATAFLASH;
}

const char* mtd_type_name(uint8_t mtd_type) {
  switch (mtd_type) {
    case MTD_ABSENT: return "absent";
    case MTD_RAM: return "ram";
    case MTD_ROM: return "rom";
    case MTD_NORFLASH: return "nor";
    case MTD_NANDFLASH: return "nand";
    case MTD_DATAFLASH: return "dataflash";
    case MTD_UBIVOLUME: return "ubi";
    case MTD_MLCNANDFLASH: return "mlc-nand";
    default: return "unknown";
  }
}

const char* block_type_name(uint32_t type) {
  const RomBlockTypeInfo* row = format_block_type(type);
  return row != nullptr ? row->name : "unknown";
}

RomBlockRole role_of(uint32_t type) {
  const RomBlockTypeInfo* row = format_block_type(type);
  return row != nullptr ? row->role : ROM_ROLE_REFUSED;
}

bool forced(const InstallPlan& plan) { return (uint32_t(plan.option_flags) & ROM_FLAG_FORCE) != 0; }

// The bytes the writers are handed for a decoded size: every full chunk,
// then the tail padded up to the alignment unit.
uint64_t written_bytes(uint64_t decoded, const FlashChunking& chunking) {
  const uint64_t chunk = chunking.chunk_size;
  const uint64_t unit = chunking.align_unit;
  const uint64_t full = decoded / chunk * chunk;
  const uint64_t tail = decoded - full;
  return full + (tail + unit - 1) / unit * unit;
}

// Whether the written bytes fit: the NAND writer skips bad erase blocks and
// needs one good erase block per chunk; the plain writer writes straight on.
bool fits(const PreflightBlock& block, const InstallPlan& plan, uint64_t* written, uint64_t* needed,
          uint32_t* good) {
  const PreflightPartition& p = block.partition;
  const FlashChunking chunking =
      flash_chunking(p.kind, block.header.type, plan.block_align, p.erasesize, p.writesize, p.oobsize);
  *written = written_bytes(block.decoded_size, chunking);
  if (p.kind == MTD_KIND_NAND) {
    const uint32_t blocks = p.size / p.erasesize;
    *good = blocks > p.bad_blocks ? blocks - p.bad_blocks : 0;
    *needed = (*written + chunking.chunk_size - 1) / chunking.chunk_size;
    return *needed <= *good;
  }
  *good = 0;
  *needed = 0;
  return *written <= p.size;
}

PreflightVerdict partition_verdict(const PreflightBlock& block, const InstallPlan& plan) {
  const PreflightPartition& p = block.partition;
  if (p.slot_closed) return PREFLIGHT_SLOT_PARTITION;
  if (p.open_errno != 0) return PREFLIGHT_NO_PARTITION;
  if (p.kind == MTD_KIND_UNKNOWN) return PREFLIGHT_NO_GEOMETRY;
  if (!mtd_geometry_usable(p.erasesize, p.writesize)) return PREFLIGHT_BAD_GEOMETRY;
  const bool nand_block = block.header.type != ROM_BLK_TYPE_NOR_RAW;
  if (nand_block ? !nand_type(p.mtd_type) : !plain_type(p.mtd_type)) return PREFLIGHT_WRONG_DEVICE;
  if (p.kind == MTD_KIND_NAND) {
    if (!mtd_nand_geometry_accepted(p.writesize, p.oobsize)) return PREFLIGHT_NAND_PAGES;
    if (block.header.type == ROM_BLK_TYPE_NAND_OOB && p.oob_sel_errno != 0) return PREFLIGHT_NO_OOB_LAYOUT;
  }
  if (p.bad_query_errno != 0 || (p.no_bad_block_info && p.kind == MTD_KIND_NAND)) {
    return PREFLIGHT_NO_BAD_BLOCK_INFO;
  }
  if (block.header.type == ROM_BLK_TYPE_UBI) return preflight_ubi_verdict(block);
  if (block.decoded_size != PREFLIGHT_SIZE_OPEN) {
    uint64_t written, needed;
    uint32_t good;
    if (!fits(block, plan, &written, &needed, &good)) return PREFLIGHT_TOO_LARGE;
  }
  return PREFLIGHT_INSTALL;
}

// The line of a block that does not fit its partition.
void report_too_large(const PreflightBlock& block, const InstallPlan& plan) {
  const PreflightPartition& p = block.partition;
  uint64_t written, needed;
  uint32_t good;
  fits(block, plan, &written, &needed, &good);
  if (block.decoded_past_room) {
    bk_report(FLASH_MSG_REFUSED_OPEN_TOO_LARGE, block.index,
              static_cast<unsigned long long>(block.decoded_size - 1), p.device_path);
  } else if (p.kind == MTD_KIND_NAND) {
    bk_report(FLASH_MSG_REFUSED_TOO_LARGE_NAND, block.index, static_cast<unsigned long long>(block.decoded_size),
                 static_cast<unsigned long long>(needed), bk_plural(int64_t(needed), "erase block", "erase blocks"),
                 p.device_path, good, bk_plural(good, "one", "ones"), p.bad_blocks);
  } else {
    bk_report(FLASH_MSG_REFUSED_TOO_LARGE_PLAIN, block.index, static_cast<unsigned long long>(block.decoded_size),
              p.device_path, p.size);
  }
}

// The line of a block that its partition refuses (partition_verdict's).
void report_partition_refusal(const PreflightBlock& block, const InstallPlan& plan) {
  const PreflightPartition& p = block.partition;
  const int index = block.index;
  switch (block.verdict) {
    case PREFLIGHT_NO_PARTITION:
      errno = p.open_errno;
      bk_report(FLASH_MSG_REFUSED_NO_PARTITION, index, p.device_path);
      return;
    case PREFLIGHT_SLOT_PARTITION:
      // The name is the image's: shown with every byte outside printable
      // ASCII as '_', as in a simulation file's name.
      bk_report(FLASH_MSG_REFUSED_SLOT_PARTITION, index, p.device_path,
                format_file_name_text(block.header.name, sizeof block.header.name).text);
      return;
    case PREFLIGHT_SLOT_NOT_VOLUME:
      ubi_report_not_volume(index, block.header, *ubi_volume_route_of_other(block.header, plan));
      return;
    case PREFLIGHT_NO_GEOMETRY: bk_report(FLASH_MSG_REFUSED_NO_GEOMETRY, index, p.device_path); return;
    case PREFLIGHT_BAD_GEOMETRY:
      bk_report(FLASH_MSG_REFUSED_BAD_GEOMETRY, index, p.device_path, p.erasesize, p.writesize);
      return;
    case PREFLIGHT_NAND_PAGES:
      bk_report(FLASH_MSG_REFUSED_NAND_PAGES, index, p.device_path, p.writesize, p.oobsize);
      return;
    case PREFLIGHT_NO_OOB_LAYOUT:
      errno = p.oob_sel_errno;
      bk_report(FLASH_MSG_REFUSED_OOB_LAYOUT, index, p.device_path);
      return;
    case PREFLIGHT_NO_BAD_BLOCK_INFO:
      errno = p.bad_query_errno != 0 ? p.bad_query_errno : EOPNOTSUPP;
      bk_report(FLASH_MSG_REFUSED_BAD_BLOCKS, index, p.device_path);
      return;
    case PREFLIGHT_WRONG_DEVICE:
      bk_report(FLASH_MSG_REFUSED_DEVICE, index, block_type_name(block.header.type), p.device_path,
                mtd_type_name(p.mtd_type));
      return;
    case PREFLIGHT_TOO_LARGE: report_too_large(block, plan); return;
    case PREFLIGHT_UBI_REFUSED: preflight_ubi_report(block); return;
    default: return;
  }
}

// The line of a refused block: what in the block itself keeps it out, or
// what its partition says.
void report_refusal(const PreflightBlock& block, const InstallPlan& plan, const char* image_name) {
  const BlockHeader& h = block.header;
  const int index = block.index;
  switch (block.verdict) {
    case PREFLIGHT_INSTALL:
    case PREFLIGHT_PASSED_OVER: return;
    case PREFLIGHT_BAD_HCRC: bk_report(FLASH_MSG_REFUSED_HCRC, index); return;
    case PREFLIGHT_DAMAGED_PASSED_OVER:
      bk_report(FLASH_MSG_DAMAGED_PASSED_OVER, index, block_type_name(h.type), FLASH_DAMAGE_VERIFY);
      return;
    case PREFLIGHT_SHORT_HEADER:
      bk_report(FLASH_MSG_REFUSED_SHORT_HEADER, index, h.hsize, image_name);
      return;
    case PREFLIGHT_BAD_DATA: bk_report(FLASH_MSG_REFUSED_VERIFY, index); return;
    case PREFLIGHT_PAYLOAD_CUT: bk_report(FLASH_MSG_REFUSED_CUT, index, h.length); return;
    case PREFLIGHT_REFUSED_TYPE: bk_report(FLASH_MSG_REFUSED_TYPE, index, block_type_name(h.type), h.type); return;
    case PREFLIGHT_BAD_PAYLOAD_TYPE: bk_report(FLASH_MSG_REFUSED_PAYLOAD_TYPE, index, h.cypher); return;
    case PREFLIGHT_BAD_PAYLOAD_HEADER: bk_report(FLASH_MSG_REFUSED_PAYLOAD_HEADER, index); return;
    case PREFLIGHT_BAD_STREAM: bk_report(FLASH_MSG_REFUSED_STREAM, index); return;
    default: report_partition_refusal(block, plan); return;
  }
}

// Counts the bad erase blocks as the erase and the NAND writer will meet
// them. enough_good: once that many good erase blocks were seen the fit is
// known and the count stops there (a 4 MiB kernel on a 256 MiB partition
// asks 32 erase blocks, not 2048); the count is then a lower bound, which
// can only make the fit look as it is.
void probe_bad_blocks(int fd, PreflightPartition* p, uint64_t enough_good) {
  uint64_t good = 0;
  for (uint64_t offset = 0; offset + p->erasesize <= p->size; offset += p->erasesize) {
    if (good >= enough_good) return;
    const loff_t at = static_cast<loff_t>(offset);
    const int answer = mtd_platform_get_bad_block(fd, &at);
    if (answer > 0) {
      p->bad_blocks += 1;
    } else if (answer == 0) {
      good += 1;
    } else {
      if (errno == EOPNOTSUPP) {
        p->no_bad_block_info = true;
      } else {
        p->bad_query_errno = errno != 0 ? errno : EIO;
      }
      return;
    }
  }
}

// How many good erase blocks the NAND writer needs for the block on this
// geometry; every one when that is not known in advance.
uint64_t good_blocks_needed(const BlockHeader& header, uint64_t decoded_size, const InstallPlan& plan,
                            const PreflightPartition& p) {
  if (decoded_size == PREFLIGHT_SIZE_OPEN || p.kind != MTD_KIND_NAND) return UINT64_MAX;
  const FlashChunking chunking =
      flash_chunking(p.kind, header.type, plan.block_align, p.erasesize, p.writesize, p.oobsize);
  if (chunking.chunk_size == 0 || chunking.align_unit == 0) return UINT64_MAX;
  const uint64_t written = written_bytes(decoded_size, chunking);
  return (written + chunking.chunk_size - 1) / chunking.chunk_size;
}

void probe_partition(const BlockHeader& header, uint64_t decoded_size, const InstallPlan& plan,
                     PreflightPartition* p) {
  *p = PreflightPartition{};
  p->probed = true;
  // Opened as the installation will open it, without its lines.
  MtdOpening opening = mtd_opening_of(plan);
  opening.verbose = false;
  const int fd = mtd_open_device(header, opening, p->device_path, sizeof p->device_path);
  if (fd < 0) {
    p->open_errno = errno != 0 ? errno : ENODEV;
    int32_t number = 0;
    p->slot_closed = !mtd_partition_of(header, opening, &number);
    return;
  }
  mtd_info_user info{};
  if (mtd_platform_get_info(fd, &info) == 0) {
    p->mtd_type = info.type;
    p->kind = mtd_kind_of_type(info.type);
    p->size = info.size;
    p->erasesize = info.erasesize;
    p->writesize = info.writesize;
    p->oobsize = info.oobsize;
    if (mtd_geometry_usable(p->erasesize, p->writesize)) {
      probe_bad_blocks(fd, p, good_blocks_needed(header, decoded_size, plan, *p));
    }
    nand_oobinfo layout{};
    if (p->kind == MTD_KIND_NAND && mtd_platform_get_oob_sel(fd, &layout) < 0) {
      p->oob_sel_errno = errno != 0 ? errno : EIO;
    }
    if (header.type == ROM_BLK_TYPE_UBI && mtd_geometry_usable(p->erasesize, p->writesize)) {
      preflight_ubi_probe(fd, header.id, plan, p);
    }
  }
  mtd_platform_close(fd);
}

void gather_payload(const RomWalk& walk, PreflightBlock* block) {
  const BlockHeader& h = block->header;
  const uint64_t payload = uint64_t(block->offset) + h.hsize;
  block->payload_held = payload + h.length <= walk.file_size;
  uint64_t size = 0;
  const CodecSizeAnswer answer =
      codec_decoded_size(codec_payload_of(h, static_cast<int32_t>(payload)), *walk.image, &size);
  block->payload_header_ok = answer == CODEC_SIZE_KNOWN || answer == CODEC_SIZE_OPEN;
  block->decoded_size = block->payload_header_ok ? size : PREFLIGHT_SIZE_OPEN;
  if (h.type == ROM_BLK_TYPE_UBI && block->payload_held && block->payload_header_ok && codec_type_known(h.cypher)) {
    preflight_ubi_gather(*walk.image, static_cast<int32_t>(payload), block);
  }
}

}  // namespace

PreflightBlock preflight_record(int32_t index, int64_t offset, const uint8_t* bytes, const RomBlockCheck& check) {
  PreflightBlock block;
  block.index = index;
  block.offset = offset;
  std::memcpy(block.raw.bytes, bytes, ROM_HEADER_SIZE);
  format_decode_block_header(block.raw.bytes, &block.header);
  block.check = check;
  codec_stated_size(codec_payload_of(block.header, 0), &block.decoded_size);
  return block;
}

namespace {

// One record per block: its header as read, its checks, its payload.
class GatherVisitor final : public RomWalkVisitor {
 public:
  GatherVisitor(int32_t option_flags, std::vector<PreflightBlock>* blocks) : blocks_(blocks) {
    check_flags = option_flags;
  }

  int block(RomWalk* walk, const RomBlockCheck& check) override {
    PreflightBlock block;
    block.index = walk->index;
    block.offset = walk->position;
    block.raw = walk->raw;
    block.header = walk->header;
    block.check = check;
    gather_payload(*walk, &block);
    blocks_->push_back(block);
    return BK_OK;
  }

 private:
  std::vector<PreflightBlock>* blocks_;
};

}  // namespace

int preflight_gather_file(RomWalk* walk, int32_t option_flags, std::vector<PreflightBlock>* blocks) {
  const int32_t start_position = walk->position;
  const int32_t start_index = walk->index;
  GatherVisitor visitor(option_flags, blocks);
  const RomWalkEnd end = rom_walk_each(walk, visitor);
  walk->position = start_position;
  walk->index = start_index;
  if (end == RomWalkEnd::kBadHsize) rom_walk_report_hsize(*walk);
  return end == RomWalkEnd::kEnd ? BK_OK : BK_FAILED;
}

void preflight_probe_block(PreflightBlock* block, const InstallPlan& plan) {
  if (role_of(block->header.type) != ROM_ROLE_FLASH || !block_selected(block->header.id, plan)) return;
  if (block->header.type == ROM_BLK_TYPE_UBI_VOLUME) {
    preflight_ubi_volume_probe(block->header, plan, &block->partition);
    return;
  }
  probe_partition(block->header, block->decoded_size, plan, &block->partition);
}

void preflight_probe_partitions(std::vector<PreflightBlock>* blocks, const InstallPlan& plan) {
  for (size_t i = 0; i < blocks->size(); ++i) {
    PreflightBlock& block = (*blocks)[i];
    if (role_of(block.header.type) != ROM_ROLE_FLASH || !block_selected(block.header.id, plan)) continue;
    if (block.header.type == ROM_BLK_TYPE_UBI_VOLUME) {
      preflight_ubi_volume_probe(block.header, plan, &block.partition);
      continue;
    }
    // A partition named by several blocks is asked once, and then for all
    // of its bad blocks, whatever each block needs.
    bool shared = false;
    for (size_t j = 0; j < blocks->size() && !shared; ++j) {
      shared = j != i && (*blocks)[j].header.id == block.header.id && role_of((*blocks)[j].header.type) == ROM_ROLE_FLASH;
    }
    bool copied = false;
    for (size_t j = 0; j < i && !copied; ++j) {
      const PreflightBlock& earlier = (*blocks)[j];
      if (earlier.partition.probed && earlier.header.id == block.header.id &&
          earlier.header.type != ROM_BLK_TYPE_UBI_VOLUME) {
        block.partition = earlier.partition;
        copied = true;
      }
    }
    if (!copied) {
      probe_partition(block.header, shared ? PREFLIGHT_SIZE_OPEN : block.decoded_size, plan, &block.partition);
    }
  }
}

namespace {

// A block that the installation leaves alone: not a flash block, or one
// that -o does not select.
bool left_alone(const PreflightBlock& block, const InstallPlan& plan) {
  const BlockHeader& h = block.header;
  return role_of(h.type) == ROM_ROLE_PASSED_OVER || (role_of(h.type) == ROM_ROLE_FLASH && !block_selected(h.id, plan));
}

// "block 0 (type file), block 2 (type script)": the blocks a selection or
// an image left for -e, none of which it installs.
std::string blocks_left_alone(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan,
                              bool selected_only) {
  std::string text;
  for (const PreflightBlock& b : blocks) {
    if (selected_only && !block_selected(b.header.id, plan)) continue;
    char one[64];
    std::snprintf(one, sizeof one, "%sblock %d (type %s)", text.empty() ? "" : ", ", b.index,
                  block_type_name(b.header.type));
    text += one;
  }
  return text;
}

// The line of a run that would install nothing.
void report_nothing_to_install(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan) {
  if (blocks.empty()) {
    bk_report(FLASH_MSG_NOTHING_AT_ALL);
    return;
  }
  if (plan.select_count > 0) {
    std::string ids;
    for (int i = 0; i < plan.select_count && i < INSTALL_SELECT_MAX; ++i) {
      // Appended piece by piece: "," + std::to_string() inlined at -O3 gets
      // a false -Wrestrict from g++ 12.
      if (i > 0) ids += ',';
      ids += std::to_string(plan.select_ids[i]);
    }
    bk_report(FLASH_MSG_NOTHING_SELECTED, ids.c_str(), blocks_left_alone(blocks, plan, true).c_str());
    return;
  }
  bk_report(FLASH_MSG_NOTHING_FLASH, blocks_left_alone(blocks, plan, false).c_str());
}

}  // namespace

PreflightVerdict preflight_block_verdict(const PreflightBlock& block, const InstallPlan& plan) {
  const BlockHeader& h = block.header;
  // A damaged block is refused wherever it lies, whatever it claims to be:
  // a flipped bit that turns nand-raw into none, or one id into another,
  // would otherwise pass it over in silence. A failed data check is damage
  // of a block that -e does not install too, as it is for -i and -x; its
  // header is sound, so its line can say that it would have been left alone.
  if (!forced(plan)) {
    if (block.check.bad_hcrc) return PREFLIGHT_BAD_HCRC;
    if (!rom_header_fully_checked(h)) return PREFLIGHT_SHORT_HEADER;
    if (block.check.verify == ROM_VERIFY_BAD) {
      return left_alone(block, plan) ? PREFLIGHT_DAMAGED_PASSED_OVER : PREFLIGHT_BAD_DATA;
    }
  }
  switch (role_of(h.type)) {
    case ROM_ROLE_PASSED_OVER: return PREFLIGHT_PASSED_OVER;
    case ROM_ROLE_REFUSED: return PREFLIGHT_REFUSED_TYPE;
    case ROM_ROLE_FLASH: break;
  }
  if (!block_selected(h.id, plan)) return PREFLIGHT_PASSED_OVER;
  // Not even -f force: the installation would erase the partition and then
  // fail at the payload's end.
  if (!block.payload_held) return PREFLIGHT_PAYLOAD_CUT;
  if (!codec_type_known(h.cypher)) return PREFLIGHT_BAD_PAYLOAD_TYPE;
  if (!block.payload_header_ok) return PREFLIGHT_BAD_PAYLOAD_HEADER;
  if (block.stream_fails) return PREFLIGHT_BAD_STREAM;
  if (h.type == ROM_BLK_TYPE_UBI_VOLUME) return preflight_ubi_volume_verdict(block, plan);
  if (ubi_volume_route_of_other(h, plan) != nullptr) return PREFLIGHT_SLOT_NOT_VOLUME;
  return partition_verdict(block, plan);
}

int preflight_missing_ids(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan) {
  int missing = 0;
  const int count = plan.select_count < INSTALL_SELECT_MAX ? plan.select_count : INSTALL_SELECT_MAX;
  for (int i = 0; i < count; ++i) {
    const int32_t id = plan.select_ids[i];
    bool carried = false;
    for (const PreflightBlock& block : blocks) carried = carried || block.header.id == id;
    bool repeated = false;
    for (int j = 0; j < i; ++j) repeated = repeated || plan.select_ids[j] == id;
    if (!carried && !repeated) {
      bk_report(FLASH_MSG_SELECT_MISSING, id);
      missing += 1;
    }
  }
  return missing;
}

int preflight_check(std::vector<PreflightBlock>* blocks, const InstallPlan& plan, const char* image_name,
                    bool whole_image) {
  int refused = 0;
  int to_install = 0;
  for (PreflightBlock& block : *blocks) {
    block.verdict = preflight_block_verdict(block, plan);
    if (block.verdict == PREFLIGHT_INSTALL) to_install += 1;
    if (block.verdict != PREFLIGHT_INSTALL && block.verdict != PREFLIGHT_PASSED_OVER) {
      refused += 1;
      report_refusal(block, plan, image_name);
      block.message = bk_last_report();
    }
    if (plan.verbose) {
      const char* said = block.verdict == PREFLIGHT_INSTALL       ? FLASH_PREFLIGHT_INSTALL
                         : block.verdict == PREFLIGHT_PASSED_OVER ? FLASH_PREFLIGHT_PASSED_OVER
                                                                  : FLASH_PREFLIGHT_REFUSED;
      bk_report(FLASH_MSG_PREFLIGHT_BLOCK, block.index, said);
    }
  }
  if (!whole_image) return refused;
  // An id that no block carries is a selection that cannot be honoured:
  // installing the rest would look like success.
  const bool missing = preflight_missing_ids(*blocks, plan) > 0;
  if (plan.verbose) {
    const int walked = static_cast<int>(blocks->size());
    bk_report(FLASH_MSG_PREFLIGHT_DONE, walked, bk_plural(walked, "block", "blocks"), to_install, refused);
  }
  if (missing || (refused > 0 && !plan.skip_bad)) return BK_FAILED;
  // A run that would leave every partition alone is no success: a script
  // would take it for an installation.
  if (to_install == 0 && refused == 0) {
    report_nothing_to_install(*blocks, plan);
    return BK_FAILED;
  }
  return refused;
}
