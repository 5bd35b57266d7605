// SPDX-License-Identifier: Apache-2.0
// The pre-flight of an installation: every block of the image is looked at
// once, before the first partition is erased, for everything that can be
// known in advance (its header, its data check where -f asks for one, a
// payload the image holds in full, a partition that exists and suits it, a
// decoded size that fits after the partition's bad erase blocks). An image
// that fails any of it leaves every partition as it was, instead of a new
// kernel over an old root file system.
//
// The check itself is a function over a list of block records, so that any
// source of block headers can feed it: the walk over an image file
// (preflight_gather_file), or the block headers that accompany a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "flash/install_plan.h"
#include "flash/mtd/mtd_target.h"
#include "flash/ubi/ubi_image_check.h"
#include "flash/ubi/ubi_volume_lookup.h"
#include "flash/ubi_volume_route.h"
#include "format/format.h"
#include "format/header_crc.h"
#include "rom/walk.h"

// What a partition reports before anything is written to it.
struct PreflightPartition {
  bool probed = false;      // looked at (a selected flash block names it)
  int open_errno = 0;       // the open failed with this error; 0: it opened
  // Slot mode: the block is not in the slot table and its id is a slot
  // partition, which only the table's blocks may reach.
  bool slot_closed = false;
  char device_path[32] = {};  // what was opened ("/dev/mtd0" after the -m -s fallback)
  uint8_t mtd_type = 0;     // MEMGETINFO's type
  MtdKind kind = MTD_KIND_UNKNOWN;
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
  uint32_t oobsize = 0;
  uint32_t bad_blocks = 0;  // erase blocks that MEMGETBADBLOCK reports bad
  bool no_bad_block_info = false;  // MEMGETBADBLOCK is not supported
  int bad_query_errno = 0;  // MEMGETBADBLOCK failed with this error
  int oob_sel_errno = 0;    // NAND: MEMGETOOBSEL failed with this error (nand-oob blocks need it)
  int ubi_attached = -1;    // ubi blocks: the UBI device attached to it right now, or -1
  uint32_t ubi_vid_header_offset = 0;  // ubi blocks: where its EC headers put VID headers; 0: none known
  UbiVolumeTarget ubi_volume;  // ubi-volume blocks (real runs): the volume found on the UBI device attached to it
  // ubi-volume blocks: the volume's name (in slot mode the slot table's),
  // and whether the slot table lets the block into it.
  // (A fixed array: the record is copied between blocks of one partition.)
  char ubi_volume_name[UBI_VOLUME_NAME_MAX + 1] = {};
  UbiVolumeRouteKind ubi_route = UBI_ROUTE_VOLUME;
};

// Why a block is not installed, or PREFLIGHT_INSTALL.
enum PreflightVerdict {
  PREFLIGHT_INSTALL,
  PREFLIGHT_PASSED_OVER,   // not a flash block, or not selected by -o: left alone, not a failure
  PREFLIGHT_DAMAGED_PASSED_OVER,  // one that would be left alone, but damaged: the image is refused
  // Damage: -f force installs such a block all the same.
  PREFLIGHT_BAD_HCRC,
  PREFLIGHT_SHORT_HEADER,  // hsize below 128: the checksum leaves id, type and length unprotected
  PREFLIGHT_BAD_DATA,
  // Never installable, whatever -f says.
  PREFLIGHT_PAYLOAD_CUT,
  PREFLIGHT_REFUSED_TYPE,  // bin, or a type outside the table
  PREFLIGHT_BAD_PAYLOAD_TYPE,    // a cypher type that nothing decodes
  PREFLIGHT_BAD_PAYLOAD_HEADER,  // a payload whose own header the decoder refuses or cannot read
  PREFLIGHT_BAD_STREAM,          // an open-size stream that failed to decode in the pre-flight
  PREFLIGHT_NO_PARTITION,
  PREFLIGHT_SLOT_PARTITION,  // slot mode: a block the table does not name, aimed at a slot partition
  PREFLIGHT_SLOT_NOT_VOLUME,  // slot mode: a block that is no ubi-volume block, which the table sends into a volume
  PREFLIGHT_NO_GEOMETRY,
  PREFLIGHT_BAD_GEOMETRY,
  PREFLIGHT_NAND_PAGES,     // pages the NAND writer does not handle
  PREFLIGHT_NO_OOB_LAYOUT,  // a nand-oob block on NAND whose OOB layout cannot be read
  PREFLIGHT_NO_BAD_BLOCK_INFO,
  PREFLIGHT_WRONG_DEVICE,  // a NAND block on a partition that is not NAND, or the other way round
  PREFLIGHT_TOO_LARGE,
  // A ubi block whose image does not suit its partition, or one attached to UBI; a ubi-volume block whose
  // volume is missing or too small.
  PREFLIGHT_UBI_REFUSED,
};

// The decoded size of a stream of open size is known only at its end mark.
inline constexpr uint64_t PREFLIGHT_SIZE_OPEN = UINT64_MAX;

// One block as the pre-flight sees it.
struct PreflightBlock {
  int32_t index = 0;       // the block's number in the walk
  int64_t offset = 0;      // file position of its header
  HeaderBuffer raw{};      // the 128 header bytes as read (hcrc as stored)
  BlockHeader header{};
  RomBlockCheck check{false, ROM_VERIFY_NONE};  // header checksum; data check where asked for
  bool payload_held = true;   // the image holds all length bytes of the payload
  bool payload_header_ok = true;  // a payload header (where its type has one) that the decoder accepts
  uint64_t decoded_size = 0;   // the bytes decoding delivers, or PREFLIGHT_SIZE_OPEN
  // An open-size stream decoded once in advance: it went on past what its
  // partition takes (decoded_size is then where it was stopped), or it
  // failed to decode.
  bool decoded_past_room = false;
  bool stream_fails = false;
  PreflightPartition partition;
  // ubi blocks read from a file: what the check needs of their first
  // decoded bytes (flash/preflight_ubi.h); the bytes themselves are not
  // kept, so that an image of many ubi blocks holds no more than one head.
  bool ubi_head_seen = false;
  UbiHeadFacts ubi_head;
  PreflightVerdict verdict = PREFLIGHT_INSTALL;
  std::string message;  // the line that refused it; empty for a block that is not refused
};

// The record of a block from its 128 header bytes as read (hcrc as stored)
// and its checks; the payload is taken as held, its decoded size from the
// header alone (one that only its payload header tells is then open).
PreflightBlock preflight_record(int32_t index, int64_t offset, const uint8_t* bytes, const RomBlockCheck& check);


// Walks the whole image from the walk's first block and appends one record
// per block: header, checksum, data check where option_flags ask for one,
// whether the payload is held in full, the decoded size its payload header
// declares where its type has one.
// BK_OK, or BK_FAILED after its line when the image cannot be read, a
// header size is above ROM_BLK_HSIZE_MAX or a block's total cannot carry
// the walk forward: nothing after that block can be found, so no choice of
// blocks can make the image go in whole. Leaves the walk where it started.
int preflight_gather_file(RomWalk* walk, int32_t option_flags, std::vector<PreflightBlock>* blocks);

// Opens the partition of every selected flash block, as the installation
// will (read-write; with -m -s the fallback to /dev/mtd0), and fills each
// record's partition with its geometry and bad erase blocks. Nothing is
// written. The descriptors are closed again.
void preflight_probe_partitions(std::vector<PreflightBlock>* blocks, const InstallPlan& plan);

// preflight_probe_partitions for one record.
void preflight_probe_block(PreflightBlock* block, const InstallPlan& plan);

// The verdict of one block from its record alone. The header checksum
// comes first: until it holds, no field of the header (its type, its id,
// its sizes) says anything about the block.
PreflightVerdict preflight_block_verdict(const PreflightBlock& block, const InstallPlan& plan);

// Sets every record's verdict, prints one line per refused block and, for
// the whole image, one per -o id that no block carries and with -V one line
// per block and the summary. Returns the number of refused blocks (0:
// everything can go in), or BK_FAILED when the run must end before anything
// is erased: a refused block without -s, or an -o id that no block carries.
// image_name names the image in the lines.
int preflight_check(std::vector<PreflightBlock>* blocks, const InstallPlan& plan, const char* image_name,
                    bool whole_image = true);

// One line per -o id that no record carries; returns how many.
int preflight_missing_ids(const std::vector<PreflightBlock>& blocks, const InstallPlan& plan);
