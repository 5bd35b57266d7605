// One mkrom run: every input checked first, then the ROM image (or the
// stand-alone block file) written into a temporary file and renamed into
// place when it is complete.
#pragma once

#include "tools/mkrom/settings.h"

// Returns 0 on success, -1 after a printed line; the output's final name is
// then untouched.
int mkrom_build(const MkromSettings& settings, const MkromLimits& limits);
