// SPDX-License-Identifier: Apache-2.0
#include "codec/lzma_alloc.h"

#include <cstdlib>

namespace {

void* heap_alloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void heap_free(void*, void* address) { std::free(address); }

}  // namespace

ISzAlloc lzma_heap_alloc = {heap_alloc, heap_free};
