// Show info (-I, -i) and, with an extraction directory, extraction (-x).
#pragma once

#include <cstdint>

// Returns BK_OK on success, BK_FAILED on failure.
int rom_show_info(const char* path, const char* extract_dir, int32_t option_flags, int with_header,
                  int all_info);
