// SPDX-License-Identifier: Apache-2.0
#include "flash/mtd/nand_oob.h"

#include <cstring>

void nand_copy_free_oob(const nand_oobinfo& layout, const uint8_t* input, uint32_t oobsize, uint8_t* area) {
  for (const auto& region : layout.oobfree) {
    const uint32_t offset = region[0];
    uint32_t length = region[1];
    if (length == 0) break;
    if (offset >= oobsize) continue;
    if (length > oobsize - offset) length = oobsize - offset;
    std::memcpy(area + offset, input + offset, length);
  }
}
