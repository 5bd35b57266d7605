// SPDX-License-Identifier: Apache-2.0
// Stands in for codec/lzma_alloc.cpp: defining lzma_heap_alloc in an object
// of the executable keeps the archive's member out of the link.
//
// The decoder holds two blocks at a time, its probability table and its
// dictionary, often of a few MiB each. Taken from the sanitizer's heap,
// such blocks are mapped afresh, shadowed and faulted in page by page on
// every run, which costs more than the decoding itself; so the allocator
// hands out two slots of FUZZ_LZMA_ALLOC_LIMIT bytes that live as long as
// the process. Under ASan the bytes of a slot beyond the request, and the
// whole slot once freed, are poisoned: an overrun or a use after free
// still shows, as it would with blocks of their own.
#include "tests/fuzz/fuzz_lzma_alloc.h"

#include <cstdlib>

#include "codec/lzma_alloc.h"
#include "tests/fuzz/fuzz_common.h"

// Poisoning needs ASan; other builds (the replays of every build, the
// device targets' among them) hand out the slots unguarded.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_SLOTS_POISONED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_SLOTS_POISONED 1
#endif
#ifdef FUZZ_SLOTS_POISONED
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

struct Slot {
  uint8_t* base;
  size_t size;  // handed out; 0 while free
};

Slot g_slots[2];

// Before any run, so that the heap measure of a run sees a slot as the
// block it hands out and not as the slot's whole size.
__attribute__((constructor)) void make_slots() {
  for (Slot& slot : g_slots) {
    slot.base = static_cast<uint8_t*>(std::malloc(FUZZ_LZMA_ALLOC_LIMIT));
    if (slot.base == nullptr) fuzz_fail("cannot allocate the LZMA slots");
    ASAN_POISON_MEMORY_REGION(slot.base, FUZZ_LZMA_ALLOC_LIMIT);
  }
}
uint64_t g_calls = 0;
uint64_t g_refusals = 0;
int64_t g_live = 0;

void* limited_alloc(void*, size_t size) {
  ++g_calls;
  if (size == 0) return nullptr;
  if (size > FUZZ_LZMA_ALLOC_LIMIT) {
    ++g_refusals;
    return nullptr;
  }
  for (Slot& slot : g_slots) {
    if (slot.size != 0) continue;
    slot.size = size;
    ASAN_UNPOISON_MEMORY_REGION(slot.base, size);
    fuzz_heap_account(static_cast<int64_t>(size));
    ++g_live;
    return slot.base;
  }
  // A third block at once: the decoder never asks for one, but the plain
  // heap serves it all the same.
  void* block = std::malloc(size);
  if (block != nullptr) ++g_live;
  return block;
}

void limited_free(void*, void* address) {
  if (address == nullptr) return;
  --g_live;
  for (Slot& slot : g_slots) {
    if (slot.base != address) continue;
    if (slot.size == 0) fuzz_fail("an LZMA block was freed twice");
    ASAN_POISON_MEMORY_REGION(slot.base, slot.size);
    fuzz_heap_account(-static_cast<int64_t>(slot.size));
    slot.size = 0;
    return;
  }
  std::free(address);
}

}  // namespace

ISzAlloc lzma_heap_alloc = {limited_alloc, limited_free};

uint64_t fuzz_lzma_alloc_calls() { return g_calls; }
uint64_t fuzz_lzma_alloc_refusals() { return g_refusals; }
int64_t fuzz_lzma_alloc_live() { return g_live; }
