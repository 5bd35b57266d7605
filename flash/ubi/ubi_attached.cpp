// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi/ubi_attached.h"

#include "flash/ubi/ubi_platform.h"

// Folds every negative platform answer into -1 and leaves errno alone.
int ubi_attached_device(int32_t mtd_number) {
  const int device = ubi_platform_attached_device(mtd_number);
  return device >= 0 ? device : -1;
}
