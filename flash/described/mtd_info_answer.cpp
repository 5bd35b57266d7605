// SPDX-License-Identifier: Apache-2.0
#include "flash/described/mtd_info_answer.h"

namespace {

uint32_t capabilities(uint8_t type) {
  switch (type) {
    case MTD_NANDFLASH:
    case MTD_MLCNANDFLASH: return MTD_CAP_NANDFLASH;
    case MTD_NORFLASH: return MTD_CAP_NORFLASH;
    case MTD_RAM: return MTD_CAP_RAM;
    default: return MTD_CAP_ROM;
  }
}

}  // namespace

bool mtd_type_is_nand(uint8_t type) { return type == MTD_NANDFLASH || type == MTD_MLCNANDFLASH; }

mtd_info_user mtd_info_answer(const MtdGeometry& g) {
  mtd_info_user info{};
  info.type = g.type;
  info.flags = capabilities(g.type);
  info.size = g.size;
  info.erasesize = g.erasesize;
  info.writesize = g.writesize;
  info.oobsize = g.oobsize;
  return info;
}
