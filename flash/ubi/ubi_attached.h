// SPDX-License-Identifier: Apache-2.0
// A partition that UBI has attached belongs to the kernel: erasing it under
// UBI's feet corrupts the volumes UBI still serves and the counters it
// still keeps in memory, so such a partition is refused until it is
// detached.
#pragma once

#include <cstdint>

// The UBI device attached to MTD partition mtd_number, or -1 when none is
// (or when UBI is not there at all).
int ubi_attached_device(int32_t mtd_number);
