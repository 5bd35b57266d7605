// SPDX-License-Identifier: Apache-2.0
// Which slot the running system came from: the boot script puts
// "burnkit.slot=a" (or b) on the kernel command line.
#pragma once

#include <string_view>

inline constexpr const char* SLOT_CMDLINE_PATH = "/proc/cmdline";
inline constexpr const char* SLOT_CMDLINE_KEY = "burnkit.slot=";

// 'a' or 'b' from the kernel command line's text; 0 when it has no
// burnkit.slot= word, '?' when the word's value is neither slot or the
// word is there twice with two values (nothing then says which slot runs).
char slot_booted_from_cmdline(std::string_view cmdline);
