// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/settings.h"

// Starts from the run-wide settings and replaces the fields whose override is set; the tests ask
// for presence, so an explicit 0 or false counts.
LzmaOptions mkrom_block_lzma(const LzmaOptions& base, const LzmaOverrides& over) {
  LzmaOptions o = base;
  if (over.level) o.level = *over.level;
  if (over.lc) o.lc = *over.lc;
  if (over.lp) o.lp = *over.lp;
  if (over.pb) o.pb = *over.pb;
  if (over.dict_size) o.dict_size = *over.dict_size;
  if (over.open_size) o.open_size = *over.open_size;
  if (over.end_mark) o.end_mark = *over.end_mark;
  return o;
}
