// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/mtd_target.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/report.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
#include "common/create_file.h"

// Opens the partition of one block and leaves its descriptor and geometry in an MtdTarget for the
// erase and the writers. mtd_open_target drives the rest: it opens the device, asks it for its
// geometry, refuses sizes that cannot be stepped over, and only then opens a simulation file if
// the run wants one. Its failure paths after the device is open go through mtd_close_target, so a
// caller that gets BK_FAILED holds no descriptor.
void mtd_device_path(char* out, size_t size, int32_t id) { std::snprintf(out, size, "/dev/mtd%d", id); }

MtdKind mtd_kind_of_type(uint8_t type) { return type == MTD_NANDFLASH ? MTD_KIND_NAND : MTD_KIND_PLAIN; }

MtdKind mtd_get_info(int fd, uint32_t* size, uint32_t* erasesize, uint32_t* writesize, uint32_t* oobsize) {
  *size = *erasesize = *writesize = *oobsize = 0;
  mtd_info_user info{};
  if (mtd_platform_get_info(fd, &info) < 0) {
    bk_report(MTD_MSG_GETINFO_FAILED);
    return MTD_KIND_UNKNOWN;
  }
  *size = info.size;
  *erasesize = info.erasesize;
  *writesize = info.writesize;
  *oobsize = info.oobsize;
  return mtd_kind_of_type(info.type);
}

// The zero tests come first, so the modulo cannot divide by zero. An erase size of 131072 with
// 2048-byte pages passes as 64 whole pages; 131072 with 3000 leaves a remainder and is refused.
bool mtd_geometry_usable(uint32_t erasesize, uint32_t writesize) {
  return erasesize != 0 && writesize != 0 && erasesize % writesize == 0;
}

void mtd_simulation_name(const BlockHeader& header, int32_t number, char* out, unsigned out_size) {
  const RomText name = format_file_name_text(header.name, sizeof header.name);
  std::snprintf(out, out_size, "fake-mtd%d-%s", number, name.text);
}

bool mtd_partition_of(const BlockHeader& header, const MtdOpening& opening, int32_t* number) {
  *number = header.id;
  if (opening.routes == nullptr) return true;
  return partition_route(opening.routes, format_text(header.name, sizeof header.name).text, header.id, number);
}

int mtd_open_device(const BlockHeader& header, const MtdOpening& opening, char* path, size_t path_size,
                    int32_t* number) {
  int32_t id = header.id;
  const bool open = mtd_partition_of(header, opening, &id);
  if (number != nullptr) *number = id;
  if (!open) {
    mtd_device_path(path, path_size, header.id);
    errno = EPERM;
    return -1;
  }
  mtd_device_path(path, path_size, id);
  if (opening.verbose) bk_report(MTD_MSG_OPEN, path);
  int fd = mtd_platform_open(path, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0 && opening.stand_in) {
    mtd_device_path(path, path_size, 0);
    fd = mtd_platform_open(path, O_RDWR | O_CLOEXEC, 0);
  }
  return fd;
}

namespace {

// The device of the block's partition with its geometry: BK_OK, or
// BK_FAILED after its line, with nothing left open.
int open_partition(const BlockHeader& header, const MtdOpening& opening, MtdTarget* target) {
  target->device =
      mtd_open_device(header, opening, target->device_path, sizeof target->device_path, &target->number);
  if (target->device < 0) {
    bk_report(MTD_MSG_OPEN_FAILED, target->device_path);
    return BK_FAILED;
  }
  target->kind = mtd_get_info(target->device, &target->size, &target->erasesize, &target->writesize,
                              &target->oobsize);
  if (opening.verbose) {
    bk_report(MTD_MSG_INFO, target->kind == MTD_KIND_NAND ? "nand" : "nor", static_cast<int>(target->size),
              static_cast<int>(target->erasesize), static_cast<int>(target->writesize),
              static_cast<int>(target->oobsize));
  }
  // An unreadable geometry is refused later, by the erase or the writer
  // choice; a readable but unusable one is refused here, before the
  // partition is erased or a simulation file truncated.
  if (target->kind != MTD_KIND_UNKNOWN && !mtd_geometry_usable(target->erasesize, target->writesize)) {
    bk_report(MTD_MSG_BAD_GEOMETRY, target->erasesize, target->writesize);
    mtd_close_target(target);
    return BK_FAILED;
  }
  return BK_OK;
}

// The simulation file of a simulation run: BK_OK, or BK_FAILED after its
// line, with nothing left open.
int open_simulation(const BlockHeader& header, const MtdOpening& opening, MtdTarget* target,
                    const ImageReader* image) {
  char name[64];
  mtd_simulation_name(header, target->number, name, sizeof name);
  if (opening.verbose) bk_report(MTD_MSG_OPEN_FAKE, name);
  // 0666 as reduced by the umask, like any data file the user's tools create;
  // never through a link planted under the name (fake-mtd3-kernel ->
  // /dev/mtd0 would turn a dry run into a write on another partition).
  // --changed-only compares with what the file holds: it is kept, not
  // created anew.
  target->simulation = opening.keep_simulation ? bk_open_file_for_update(name, image, mtd_platform_open)
                                               : bk_create_file(name, image, mtd_platform_open);
  if (target->simulation == BK_CREATE_IS_IMAGE) {
    target->simulation = -1;
    bk_report(MTD_MSG_FAKE_IS_IMAGE, name);
    mtd_close_target(target);
    return BK_FAILED;
  }
  if (target->simulation < 0) {
    bk_report(MTD_MSG_OPEN_FAKE_FAILED, target->device_path);
    mtd_close_target(target);
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

int mtd_open_target(const BlockHeader& header, const MtdOpening& opening, MtdTarget* target,
                    const ImageReader* image) {
  mtd_close_target(target);
  target->device_path[0] = '\0';
  target->kind = MTD_KIND_UNKNOWN;
  target->size = target->erasesize = target->writesize = target->oobsize = 0;
  if (open_partition(header, opening, target) != BK_OK) return BK_FAILED;
  if (opening.simulate && open_simulation(header, opening, target, image) != BK_OK) return BK_FAILED;
  return 0;
}

void mtd_close_target(MtdTarget* target) {
  if (target->device >= 0) mtd_platform_close(target->device);
  if (target->simulation >= 0) mtd_platform_close(target->simulation);
  // Both fields are reset whatever close answered, so the destructor's later call cannot close a
  // descriptor number that has since been reused.
  target->device = -1;
  target->simulation = -1;
}
