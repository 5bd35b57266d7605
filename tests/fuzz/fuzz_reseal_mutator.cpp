// SPDX-License-Identifier: Apache-2.0
// The mutator of the targets that read whole images: libFuzzer's own
// mutation, then headers resealed (hcrc, total) so that most inputs get past
// the first checks and reach the walk, the decoders and the writers.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_common.h"

#ifdef BURNKIT_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, max_size);
  fuzz_reseal_headers(data, size, seed);
  return size;
}
#endif
