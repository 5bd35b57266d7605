// SPDX-License-Identifier: Apache-2.0
// Show info over an arbitrary file: the first-header check of rom_open, the
// block walk, and data verification for every block that asks for it (-i
// with -f crc), then the ROM section alone (-I).
//
// Whatever the file holds, the walk ends, reads nothing outside its buffers,
// closes the image, and a failure ends on a line that names it.
#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "rom/info.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_listing_checks.h"
#include "tests/support/image_file.h"

namespace {

// The verification buffer, and small change (the listing's texts, stdio's
// own buffer on the first run).
constexpr uint64_t kHeapAllowed = 65536 + 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  fuzz_write_image(data, size);
  const char* image = fuzz_nest().image.c_str();

  struct Mode {
    int32_t option_flags;
    int all_info;
  };
  // -i -f crc verifies every block with a check kind (crc32 or sum32 by the
  // block's own kind); -I stops after the ROM section.
  static const Mode kModes[] = {{ROM_FLAG_CRC, 1}, {0, 0}};
  for (const Mode& mode : kModes) {
    fuzz_listing_run(data, size, "show info", kHeapAllowed,
                     [&] {
                       return on_image_file(image, [&](ImageReader& r) {
                         return rom_show_info(image, r, mode.option_flags, mode.all_info != 0);
                       });
                     });
    fuzz_check_and_clear_work("");
  }
  return 0;
}
