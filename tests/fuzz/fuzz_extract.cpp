// SPDX-License-Identifier: Apache-2.0
// Extraction (-x, with and without -g) of an arbitrary file into a fresh
// directory. Besides the checks of show info: every file the run creates is
// a regular file directly inside that directory, named as extraction names
// its blocks ("<index>-..."), and nothing appears anywhere else in the nest.
#include <cstddef>
#include <cstdint>

#include "format/format.h"
#include "rom/info.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_listing_checks.h"
#include "tests/fuzz/fuzz_lzma_alloc.h"
#include "tests/support/image_file.h"

namespace {

// The verification buffer and the copy buffer (one chunk each), the LZMA
// adapter's input and output buffers, and small change; the dictionary
// and tables that a cypher1 header asks for come on top.
constexpr uint64_t kHeapAllowed = 65536 + 65536 + 2 * 65536 + 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  fuzz_write_image(data, size);
  const char* image = fuzz_nest().image.c_str();
  const uint64_t allowed = kHeapAllowed + fuzz_lzma_allowance(data, size);

  for (int with_header = 0; with_header <= 1; ++with_header) {
    // As the entry calls it: the current directory, "./".
    fuzz_listing_run(data, size, "extraction", allowed,
                     [&] {
                       return on_image_file(image, [&](ImageReader& r) {
                         return rom_extract_image(image, r, "./", ROM_FLAG_CRC, with_header != 0);
                       });
                     });
    if (fuzz_lzma_alloc_live() != 0) fuzz_fail("extraction left LZMA allocations unfreed");
    fuzz_check_and_clear_work("0|1|2|3|4|5|6|7|8|9");
  }
  return 0;
}
