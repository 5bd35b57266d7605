// SPDX-License-Identifier: Apache-2.0
// The allocator pair that the LZMA SDK's coders take: the process heap.
// Included only by the LZMA adapters, which already see the SDK's types.
#pragma once

#include <Types.h>

// Alloc asks malloc; a request of 0 bytes yields no memory (a null
// pointer) rather than whatever malloc(0) gives. Free takes null.
extern ISzAlloc lzma_heap_alloc;
