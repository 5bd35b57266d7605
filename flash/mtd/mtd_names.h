// SPDX-License-Identifier: Apache-2.0
// Finding an MTD partition by its name in the kernel's listing, /proc/mtd:
//
//   dev:    size   erasesize  name
//   mtd0: 00100000 00020000 "kernel_a"
//
// The text is the kernel's, but read as untrusted all the same: a line that
// does not have this shape names no partition.
#pragma once

#include <cstdint>
#include <string_view>

inline constexpr int32_t MTD_NAME_NOT_FOUND = -1;
inline constexpr int32_t MTD_NAME_NOT_UNIQUE = -2;

// The number of the one partition that the listing names name, or
// MTD_NAME_NOT_FOUND, or MTD_NAME_NOT_UNIQUE when several carry it.
int32_t mtd_names_find(std::string_view proc_mtd, std::string_view name);
