// SPDX-License-Identifier: Apache-2.0
#include "tests/fuzz/fuzz_common.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "format/format.h"
#include "format/header_crc.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_HEAP_HOOKS 1
#endif
#ifdef FUZZ_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace {

FuzzNest g_nest;
bool g_ready = false;
bool g_captured = false;
bool g_run_active = false;
std::string g_previous_dir;

// Enough for the last line of any message; verbose runs print far more,
// and only their end is looked at.
constexpr size_t kTailBytes = 1024;

void remove_nest() {
  std::error_code ec;
  std::filesystem::remove_all(g_nest.root, ec);
}

// A run may write several files of up to FUZZ_FILE_SIZE_LIMIT; containers
// often give /dev/shm only 64 MiB, which a full run could exhaust.
constexpr uint64_t kShmNeeded = 512u << 20;

std::string pick_tmp() {
  struct statvfs fs;
  if (::access("/dev/shm", W_OK) == 0 && ::statvfs("/dev/shm", &fs) == 0 &&
      uint64_t(fs.f_bavail) * fs.f_frsize >= kShmNeeded)
    return "/dev/shm";
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

// Standard output goes into an unlinked file that every run truncates.
// BURNKIT_FUZZ_STDOUT=1 keeps it on the terminal, for looking at a single
// regression input by hand.
void capture_stdout() {
  if (const char* keep = std::getenv("BURNKIT_FUZZ_STDOUT"); keep != nullptr && *keep == '1') return;
  const std::string path = g_nest.root + "/stdout";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) fuzz_fail("cannot redirect stdout: %s", std::strerror(errno));
  ::close(fd);
  ::unlink(path.c_str());
  g_captured = true;
}

bool has_allowed_prefix(std::string_view name, std::string_view prefixes) {
  while (!prefixes.empty()) {
    const size_t bar = prefixes.find('|');
    const std::string_view prefix = prefixes.substr(0, bar);
    if (!prefix.empty() && name.substr(0, prefix.size()) == prefix) return true;
    if (bar == std::string_view::npos) break;
    prefixes.remove_prefix(bar + 1);
  }
  return false;
}

}  // namespace

void fuzz_fail(const char* format, ...) {
  std::fflush(stdout);
  std::fprintf(stderr, "fuzz check failed: ");
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::abort();
}

namespace {

// Bytes allocated minus bytes freed since the run began, and its peak.
// Frees of blocks from before the run make it go below 0, which only
// makes the measure smaller than the truth by what was there before.
int64_t g_heap_live = 0;
int64_t g_heap_peak = 0;

#ifdef FUZZ_HEAP_HOOKS
void on_malloc(const volatile void*, size_t size) {
  if (!g_run_active) return;
  g_heap_live += static_cast<int64_t>(size);
  if (g_heap_live > g_heap_peak) g_heap_peak = g_heap_live;
}

void on_free(const volatile void* p) {
  if (!g_run_active || p == nullptr) return;
  g_heap_live -= static_cast<int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}
#endif

}  // namespace

void fuzz_heap_account(int64_t bytes) {
  if (!g_run_active) return;
  g_heap_live += bytes;
  if (g_heap_live > g_heap_peak) g_heap_peak = g_heap_live;
}

uint64_t fuzz_heap_peak() { return g_heap_peak > 0 ? static_cast<uint64_t>(g_heap_peak) : 0; }

void fuzz_check_heap(uint64_t allowed, const char* what) {
  if (fuzz_heap_peak() > allowed)
    fuzz_fail("%s held %llu heap bytes at its peak, more than the %llu its buffers allow", what,
              static_cast<unsigned long long>(fuzz_heap_peak()), static_cast<unsigned long long>(allowed));
}

uint64_t fuzz_lzma_allowance(const uint8_t* image, size_t size) {
  uint64_t largest = 0;
  fuzz_walk_image(image, size, [&](size_t position) {
    const uint8_t* header = image + position;
    if (format_get_be32(header + 80) != ROM_BLK_CT_CYPHER1) return;  // BlockHeader::cypher
    const uint64_t payload = position + uint64_t(format_get_be32(header + ROM_OFF_HSIZE));
    if (payload + 5 > size) return;
    const uint8_t* props = image + payload;
    if (props[0] >= 225) return;
    const uint32_t lc = props[0] % 9, lp = props[0] / 9 % 5;
    uint64_t dictionary = uint64_t(props[1]) | uint64_t(props[2]) << 8 | uint64_t(props[3]) << 16 |
                          uint64_t(props[4]) << 24;
    if (dictionary < 4096) dictionary = 4096;
    // The SDK's table count, in 32-bit probabilities to cover either build.
    const uint64_t tables = (1846 + (uint64_t(768) << (lc + lp))) * 4;
    if (dictionary + tables > largest) largest = dictionary + tables;
  });
  return largest;
}

namespace {

bool has_line_break(const uint8_t* field, size_t width) {
  for (size_t i = 0; i < width && field[i] != 0; ++i)
    if (field[i] == '\n' || field[i] == '\r') return true;
  return false;
}

}  // namespace

bool fuzz_texts_break_lines(const uint8_t* image, size_t size) {
  if (size < ROM_HEADER_SIZE) return false;
  // dev_name, oem_name and version of a ROM header.
  if (format_get_be32(image) == ROM_MAGIC &&
      (has_line_break(image + 36, 16) || has_line_break(image + 52, 16) || has_line_break(image + 68, 24)))
    return true;
  bool breaks = false;
  fuzz_walk_image(image, size, [&](size_t position) {
    // A block's name and version.
    if (has_line_break(image + position + 40, 16) || has_line_break(image + position + 56, 24)) breaks = true;
  });
  return breaks;
}

void fuzz_setup() {
  if (g_ready) return;
  g_ready = true;
#ifdef FUZZ_HEAP_HOOKS
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
  std::string root = pick_tmp() + "/burnkit-fuzz-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) fuzz_fail("mkdtemp: %s", std::strerror(errno));
  g_nest.root = root;
  g_nest.image = root + "/image";
  g_nest.work = root + "/work";
  if (::mkdir(g_nest.work.c_str(), 0700) != 0) fuzz_fail("mkdir work: %s", std::strerror(errno));
  std::atexit(remove_nest);
  capture_stdout();

  // A write beyond the limit fails with EFBIG instead of killing the run.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{FUZZ_FILE_SIZE_LIMIT, FUZZ_FILE_SIZE_LIMIT};
  rlimit current{};
  if (::getrlimit(RLIMIT_FSIZE, &current) == 0 && current.rlim_max < limit.rlim_max) limit = current;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

const FuzzNest& fuzz_nest() { return g_nest; }

void fuzz_write_image(const uint8_t* data, size_t size) {
  const int fd = ::open(g_nest.image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fuzz_fail("cannot write the image: %s", std::strerror(errno));
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) fuzz_fail("cannot write the image: %s", std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void fuzz_begin_run() {
  std::fflush(stdout);
  // A pipe or a terminal cannot be truncated, and needs no clearing.
  if (::ftruncate(STDOUT_FILENO, 0) != 0) errno = 0;
  ::lseek(STDOUT_FILENO, 0, SEEK_SET);
  char cwd[4096];
  g_previous_dir = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  if (::chdir(g_nest.work.c_str()) != 0) fuzz_fail("chdir work: %s", std::strerror(errno));
  g_heap_live = 0;
  g_heap_peak = 0;
  g_run_active = true;
}

std::string fuzz_end_run() {
  g_run_active = false;
  std::fflush(stdout);
  if (::chdir(g_previous_dir.c_str()) != 0) fuzz_fail("chdir back: %s", std::strerror(errno));
  struct stat st;
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  const off_t size = st.st_size;
  const off_t from = size > static_cast<off_t>(kTailBytes) ? size - static_cast<off_t>(kTailBytes) : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  const ssize_t n = ::pread(STDOUT_FILENO, tail.data(), tail.size(), from);
  tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // All line ends: a block name may itself end in one (names are printed
  // as stored, control characters included).
  while (!tail.empty() && tail.back() == '\n') tail.pop_back();
  const size_t line_start = tail.rfind('\n');
  return line_start == std::string::npos ? tail : tail.substr(line_start + 1);
}

bool fuzz_output_captured() { return g_captured; }
bool fuzz_run_active() { return g_run_active; }

int fuzz_lowest_free_fd() {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fuzz_fail("open /dev/null: %s", std::strerror(errno));
  ::close(fd);
  return fd;
}

void fuzz_check_and_clear_work(const char* allowed_prefixes) {
  DIR* dir = ::opendir(g_nest.work.c_str());
  if (dir == nullptr) fuzz_fail("opendir work: %s", std::strerror(errno));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = g_nest.work + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) fuzz_fail("lstat %s: %s", path.c_str(), std::strerror(errno));
    if (!S_ISREG(st.st_mode)) fuzz_fail("the run created %s, which is not a regular file", path.c_str());
    if (!has_allowed_prefix(name, allowed_prefixes)) fuzz_fail("the run created the unexpected file %s", path.c_str());
    ::unlink(path.c_str());
  }
  ::closedir(dir);

  // Anything else in the nest came from a path that left the work directory.
  dir = ::opendir(g_nest.root.c_str());
  if (dir == nullptr) fuzz_fail("opendir nest: %s", std::strerror(errno));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == "image" || name == "work") continue;
    fuzz_fail("the run created %s/%s, outside its directory", g_nest.root.c_str(), name.c_str());
  }
  ::closedir(dir);
}

namespace {

constexpr size_t kBlockTotalOffset = 24;  // BlockHeader::total

void reseal(uint8_t* header, uint32_t hsize) {
  HeaderBuffer buffer{};
  std::memcpy(buffer.bytes, header, ROM_HEADER_SIZE);
  format_put_be32(header + ROM_OFF_HCRC, format_header_crc(&buffer, hsize));
}

}  // namespace

void fuzz_reseal_headers(uint8_t* image, size_t size, unsigned seed) {
  if (seed % 4 == 0 || size < ROM_HEADER_SIZE) return;
  const uint32_t magic = format_get_be32(image + ROM_OFF_MAGIC);
  const uint32_t first_hsize = format_get_be32(image + ROM_OFF_HSIZE);
  if ((magic != ROM_MAGIC && magic != ROM_BLK_MAGIC) || first_hsize > ROM_HEADER_SIZE) return;
  reseal(image, first_hsize);
  uint64_t position = magic == ROM_MAGIC ? first_hsize : 0;
  // The walk's rule, bounded: enough blocks for any seed.
  for (int blocks = 0; blocks < 64 && position + ROM_HEADER_SIZE <= size; ++blocks) {
    uint8_t* header = image + position;
    const uint32_t hsize = format_get_be32(header + ROM_OFF_HSIZE);
    const uint32_t total = format_get_be32(header + kBlockTotalOffset);
    if (hsize > ROM_BLK_HSIZE_MAX || total == 0) break;
    if (((seed >> (blocks % 16)) & 1) != 0 || blocks == 0) reseal(header, hsize);
    position += total;
  }
}

void fuzz_check_failure_is_reported(const std::string& last_line) {
  if (!g_captured) return;
  if (last_line.empty()) fuzz_fail("a run failed without printing anything");
  // The section titles and labelled lines ("%-16s:") of show info and
  // extraction, and the extraction's announcement: a failure that ends on
  // one of them said nothing about itself.
  const bool title = last_line.compare(0, 12, "============") == 0;
  const bool labelled = last_line.size() > 16 && last_line[16] == ':' &&
                        (last_line.compare(0, 4, "rom ") == 0 || last_line.compare(0, 4, "blk ") == 0);
  const bool announcement = last_line.compare(0, 11, "extract to ") == 0;
  if (title || labelled || announcement)
    fuzz_fail("a run failed without a line of its own; it ended with \"%s\"", last_line.c_str());
}
