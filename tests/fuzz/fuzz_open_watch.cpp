// Watches every open() of the code under test while a run is active
// (linked with -Wl,--wrap=open into the targets that read images): an
// open that may write or create is allowed only for a name directly
// inside the current directory, which during a run is the work
// directory, for an MTD device "/dev/mtd<number>" (the partition a block
// names, opened read-write by installation), or for /dev/null, behind which
// the emulated chip hands out its descriptors. Anything else is a write outside the directory the run
// was asked to write in, caught before it happens, whether or not the file
// would have come into being.
#include <fcntl.h>

#include <cstdarg>
#include <cstring>
#include <string_view>

#include "tests/fuzz/fuzz_common.h"

extern "C" int __real_open(const char* path, int flags, ...);

namespace {

bool may_write(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }

// "name", "./name" or ".//name", as extraction forms them; no other '/'.
bool directly_inside(std::string_view path) {
  if (path.substr(0, 2) == "./") {
    path.remove_prefix(2);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  }
  return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos;
}

// "/dev/mtd<number>", the number signed as a block's id is printed.
bool mtd_device(std::string_view path) {
  constexpr std::string_view kPrefix = "/dev/mtd";
  if (path.substr(0, kPrefix.size()) != kPrefix) return false;
  path.remove_prefix(kPrefix.size());
  if (!path.empty() && path.front() == '-') path.remove_prefix(1);
  return !path.empty() && path.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (fuzz_run_active() && may_write(flags) && std::strcmp(path, "/dev/null") != 0 && !mtd_device(path) &&
      !directly_inside(path))
    fuzz_fail("a run opened \"%s\" for writing, outside its directory", path);
  return __real_open(path, flags, mode);
}
