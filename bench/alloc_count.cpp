// SPDX-License-Identifier: Apache-2.0
#include "bench/alloc_count.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// Every allocation function of the process is counted by the usable size of
// its block, so frees balance whatever function allocated the block.

extern "C" {
// The definitions below take the public names, so they reach the real allocator through glibc's
// own entry points; calling malloc there would recurse.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> g_in_use{0};
std::atomic<int64_t> g_peak{0};

void* counted(void* p) {
  if (p != nullptr) {
    // fetch_add returns the total before this block, so the size is added again to get the new
    // one.
    const int64_t now = g_in_use.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a value at
    // least as high.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void uncounted(void* p) {
  if (p != nullptr) g_in_use.fetch_sub(int64_t(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(size_t n) noexcept { return counted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) noexcept { return counted(__libc_calloc(n, size)); }
void free(void* p) noexcept {
  // The size must be read while the block still exists.
  uncounted(p);
  __libc_free(p);
}
void* realloc(void* p, size_t n) noexcept {
  const int64_t before = p ? int64_t(malloc_usable_size(p)) : 0;
  void* q = __libc_realloc(p, n);
  // A failed realloc leaves the old block allocated and counted; with n == 0 glibc frees it and
  // returns null.
  if (q != nullptr || n == 0) {
    // Subtracting first keeps the peak from counting old and new sizes together.
    g_in_use.fetch_sub(before);
    counted(q);
  }
  return q;
}
void* memalign(size_t alignment, size_t n) noexcept { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) noexcept { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  void* p = counted(__libc_memalign(alignment, n));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t n) noexcept { return counted(__libc_memalign(size_t(sysconf(_SC_PAGESIZE)), n)); }
}


int64_t bench_alloc_in_use() { return g_in_use.load(); }
int64_t bench_alloc_peak() { return g_peak.load(); }
void bench_alloc_reset_peak(int64_t to) { g_peak.store(to); }
