// SPDX-License-Identifier: Apache-2.0
// One mkrom run: every input checked first, then the ROM image (or the
// stand-alone block file) written into a temporary file and renamed into
// place when it is complete.
#pragma once

#include "common/result.h"
#include "tools/mkrom/settings.h"

// Returns BK_OK on success, BK_ERRNO after a printed line; the output's final name is
// then untouched.
int mkrom_build(const MkromSettings& settings, const MkromLimits& limits);
