// SPDX-License-Identifier: Apache-2.0
// An emulated UBI layer for the unit tests: it provides the functions of
// flash/ubi/ubi_platform.h over attachments held in memory, beside the
// emulated MTD chip (emu_mtd.h), whose emu_reset() clears it too.
#pragma once

#include <cstdint>
#include <map>

// MTD partition number -> the UBI device attached to it.
std::map<int, int>& emu_ubi_attached();
// The error the attachment query fails with; 0: it works.
int& emu_ubi_query_errno();

// Clears every attachment and fault (emu_reset calls it).
void emu_ubi_reset();
