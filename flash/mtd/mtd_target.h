// SPDX-License-Identifier: Apache-2.0
// The MTD partition of one block while it is installed: its device, its
// geometry and, in a simulation run, the regular file that stands in for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/image_reader.h"
#include "common/partition_routes.h"
#include "common/result.h"
#include "format/format.h"

// How a partition is written, by the type its MEMGETINFO answers. The
// values are printed by "invalid mtd type,%d", so they stay fixed.
enum MtdKind : int32_t {
  MTD_KIND_UNKNOWN = -1,  // the geometry could not be read
  MTD_KIND_NAND = 1,      // SLC NAND: pages, bad blocks, OOB areas (mtd_write_nand)
  MTD_KIND_PLAIN = 2,     // every other type, MLC NAND, NOR, RAM and ROM alike (mtd_write_plain)
};

// The character device of MTD partition id, "/dev/mtd<id>": the one
// spelling of the path the pre-flight, the target and the lines that name a
// partition use.
void mtd_device_path(char* out, size_t size, int32_t id);

struct MtdTarget;
void mtd_close_target(MtdTarget* target);

// Closes what it holds when it goes (or at mtd_close_target, whichever
// comes first).
struct MtdTarget {
  char device_path[32] = {};
  // The block's partition, "/dev/mtd<number>" (with -m -s its stand-in
  // may be what is open): the simulation file is named after it.
  int32_t number = -1;
  int device = -1;
  int simulation = -1;  // the simulation file, -1 in a real run
  MtdKind kind = MTD_KIND_UNKNOWN;
  uint32_t size = 0;
  uint32_t erasesize = 0;
  uint32_t writesize = 0;
  uint32_t oobsize = 0;

  MtdTarget() = default;
  MtdTarget(const MtdTarget&) = delete;
  MtdTarget& operator=(const MtdTarget&) = delete;
  ~MtdTarget() { mtd_close_target(this); }
};

// The kind of a partition of MEMGETINFO type `type` (MTD_NANDFLASH, ...).
MtdKind mtd_kind_of_type(uint8_t type);

// MEMGETINFO on fd. Returns MTD_KIND_NAND, MTD_KIND_PLAIN or MTD_KIND_UNKNOWN; the outputs
// are zeroed first and filled only on success.
MtdKind mtd_get_info(int fd, uint32_t* size, uint32_t* erasesize, uint32_t* writesize, uint32_t* oobsize);

// True when the erase loop and the chunking can advance over this geometry:
// non-zero erase and page sizes, with whole pages in an erase block.
bool mtd_geometry_usable(uint32_t erasesize, uint32_t writesize);

// The simulation file name "fake-mtd<number>-<name>" of a block going to
// partition number, with "/" and every byte outside printable ASCII of the
// block name turned into "_", so that the file stays in the current
// directory and shows as it is named.
void mtd_simulation_name(const BlockHeader& header, int32_t number, char* out, unsigned out_size);

// What the opening of a block's partition reads of the install plan
// (mtd_opening_of, flash/install_plan.h).
struct MtdOpening {
  bool verbose;   // the "open mtd:", "info mtd:" and "open fake:" lines
  bool simulate;  // a simulation file next to the device receives the data
  // -m -s: a device that cannot be opened is stood in for by /dev/mtd0,
  // which then only lends its geometry and bad-block answers.
  bool stand_in;
  // --changed-only: the simulation file is compared with, so it is kept,
  // not created anew.
  bool keep_simulation;
  // Slot mode: the partitions of the named blocks, and the ones closed to
  // every other block; null: each block goes to its id.
  const PartitionRoutes* routes = nullptr;
};

// Opens "/dev/mtd<id>" read-write (or its stand-in) and reads its
// geometry, plus the simulation file in a simulation run, which is never
// the image being read (image, when not -1). Returns 0, or BK_FAILED after
// a reported failure with nothing left open.
int mtd_open_target(const BlockHeader& header, const MtdOpening& opening, MtdTarget* target,
                    const ImageReader* image = nullptr);

// The partition a block goes to, into *number: its id, or in slot mode its
// route. False for a block that the slot table does not name and whose id
// is a slot partition (*number is then its id).
bool mtd_partition_of(const BlockHeader& header, const MtdOpening& opening, int32_t* number);

// The device of the block's partition read-write, or with opening.stand_in
// its stand-in when it cannot be opened; path receives what was opened and
// *number (when given) the block's partition number. The descriptor, or -1 with errno set
// (EPERM for a closed slot partition, which has no stand-in).
int mtd_open_device(const BlockHeader& header, const MtdOpening& opening, char* path, size_t path_size,
                    int32_t* number = nullptr);

// Closes whatever mtd_open_target left open (descriptor 0 included);
// again is a no-op.
void mtd_close_target(MtdTarget* target);
