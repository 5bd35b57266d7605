// SPDX-License-Identifier: Apache-2.0
// The image file a test names, opened as burnkit's entry opens a plain
// image for a run (rom_open_file, with its line when it cannot be), and
// handed to a mode function as its reader.
#pragma once

#include <optional>
#include <string>

#include "common/image_reader.h"
#include "common/result.h"
#include "rom/open.h"

// mode(reader) over the file at path; BK_FAILED after the open's line when
// the file cannot be opened, as the entry fails then.
template <typename Mode>
int on_image_file(const std::string& path, Mode mode) {
  RomFile file;
  if (rom_open_file(path.c_str(), &file) != BK_OK) return BK_FAILED;
  FileReader reader(static_cast<UniqueFd&&>(file.opened));
  return mode(static_cast<ImageReader&>(reader));
}
