// SPDX-License-Identifier: Apache-2.0
// The one word of a count that changes with it: "1 block", "3 blocks".
// A line that an operator reads at 2 a.m. should not make them wonder
// whether "1 blocks" means a second one went missing.
#pragma once

#include <cstdint>

inline const char* bk_plural(int64_t count, const char* one, const char* many) { return count == 1 ? one : many; }
