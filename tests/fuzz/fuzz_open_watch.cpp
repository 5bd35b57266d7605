// SPDX-License-Identifier: Apache-2.0
// Watches every open() of the code under test while a run is active
// (linked with -Wl,--wrap=open,--wrap=open64 into the targets that read
// images; which of the two a call reaches depends on _FILE_OFFSET_BITS): an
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
#include "tests/fuzz/fuzz_open_watch.h"

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_open64(const char* path, int flags, ...);

namespace {

int g_opens_seen = 0;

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

// The mode argument exists only when the flags create a file.
mode_t mode_of(int flags, va_list args) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(args, int));
  return 0;
}

void watch(const char* path, int flags) {
  if (!fuzz_run_active()) return;
  ++g_opens_seen;
  if (may_write(flags) && std::strcmp(path, "/dev/null") != 0 && !mtd_device(path) && !directly_inside(path))
    fuzz_fail("a run opened \"%s\" for writing, outside its directory", path);
}

}  // namespace

int fuzz_opens_seen() { return g_opens_seen; }

extern "C" int __wrap_open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  watch(path, flags);
  return __real_open(path, flags, mode);
}

extern "C" int __wrap_open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  watch(path, flags);
  return __real_open64(path, flags, mode);
}
