// SPDX-License-Identifier: Apache-2.0
// The LZMA allocator of the fuzz targets that decode cypher1 payloads
// (fuzz_lzma_alloc.cpp, linked into them in place of the process-heap one
// of codec/lzma_alloc.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// Requests above this fail, as they would on a device with little memory.
// Every probability table the SDK can ask for fits (lc + lp = 12 gives
// about 6 MiB), and so does any dictionary up to the limit; larger ones,
// which five header bytes can ask for, take the refusal path that the
// adapter must report anyway. Without the limit a run that maps and
// poisons a few hundred MiB under ASan costs as much as a thousand others.
inline constexpr size_t FUZZ_LZMA_ALLOC_LIMIT = 8u << 20;

// Requests that reached the allocator so far, and those it refused. A
// count that does not grow where a stream header was read means the
// decoder no longer allocates through it (the production allocator was
// linked instead) and the limit does not hold.
uint64_t fuzz_lzma_alloc_calls();
uint64_t fuzz_lzma_alloc_refusals();
// Blocks handed out and not yet freed.
int64_t fuzz_lzma_alloc_live();
