// SPDX-License-Identifier: Apache-2.0
// Shared ground of the fuzz targets: where the hostile image lives, where
// the code under test may create files, what it printed, and the checks
// that every run must pass whatever the input.
//
// Each target calls fuzz_setup() once. It builds a private nest
//
//   <tmp>/burnkit-fuzz-XXXXXX/image   the input, rewritten for every run
//   <tmp>/burnkit-fuzz-XXXXXX/work/   the only directory a run may write in
//
// (<tmp> is /dev/shm when it is writable and roomy, so the runs stay off
// the disk; else $TMPDIR or /tmp)
// and sends file descriptor 1 into an unlinked file, so that what burnkit
// prints costs no terminal time but can still be checked. A failed check
// prints its reason on standard error and aborts, which libFuzzer records
// as a crash together with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decoded output per extracted file and per simulation file. A few bytes of
// LZMA stream can legitimately ask for gigabytes of output; the limit turns
// that into a failing write (EFBIG), a path worth running too, instead of a
// slow run that fills the disk. 1 MiB holds any partition of the
// installation target's stage with its OOB bytes, and is enough output for
// every dictionary below it to wrap around.
inline constexpr uint64_t FUZZ_FILE_SIZE_LIMIT = 1u << 20;

struct FuzzNest {
  std::string root;
  std::string image;
  std::string work;
};

// Creates the nest, redirects standard output and limits file sizes. Safe to
// call more than once.
void fuzz_setup();
const FuzzNest& fuzz_nest();

// Rewrites the nest's image with the input; aborts when that fails.
void fuzz_write_image(const uint8_t* data, size_t size);

// Starts a run: empties the captured output and changes into the work
// directory. fuzz_end_run() changes back and returns the last non-empty
// line printed (without line ends; a message without one counts as a line).
void fuzz_begin_run();
std::string fuzz_end_run();

// True between fuzz_begin_run() and fuzz_end_run().
bool fuzz_run_active();

// False when BURNKIT_FUZZ_STDOUT=1 left standard output on the terminal:
// then no output can be checked.
bool fuzz_output_captured();

// The lowest descriptor number free right now; equal before and after a run
// when the run closed everything it opened.
int fuzz_lowest_free_fd();

// Every entry of the work directory is a regular file whose name starts with
// one of the given prefixes (separated by '|'), and the nest holds nothing
// but the image and the work directory; then the work directory is emptied.
// An empty prefix list allows no file at all.
void fuzz_check_and_clear_work(const char* allowed_prefixes);

// A failed run must say why: its last line is not one of the display lines
// of the info listing. Text fields are printed as stored, so an image whose
// texts hold line breaks can forge any line; for such an image (see
// fuzz_texts_break_lines) the check is skipped.
void fuzz_check_failure_is_reported(const std::string& last_line);
bool fuzz_texts_break_lines(const uint8_t* image, size_t size);

// Heap use of a run, measured through the sanitizer's allocation hooks (0
// in builds without ASan, where nothing is measured): the peak of the bytes
// allocated and not yet freed since fuzz_begin_run(). Runs must stay within
// the buffers their code documents plus what LZMA headers ask for.
uint64_t fuzz_heap_peak();
void fuzz_check_heap(uint64_t allowed, const char* what);
// For blocks that a harness hands out from memory of its own (the LZMA
// slots of fuzz_lzma_alloc.cpp): counts them as heap while a run is active.
void fuzz_heap_account(int64_t bytes);

// The largest LZMA allocation (dictionary and probability tables, as the
// SDK's decoder sizes them) that a cypher1 block along the image's walk
// asks for; 0 when none does. Single allocations above the run scripts'
// max_allocation_size_mb fail and count for nothing, but are allowed.
uint64_t fuzz_lzma_allowance(const uint8_t* image, size_t size);

// The walk of an image over its raw bytes, as rom/walk.cpp goes: calls
// visit(position) for every block header position until the walk ends.
template <typename Visit>
void fuzz_walk_image(const uint8_t* image, size_t size, Visit visit);

// Recomputes the header checksums of the first header and of the block
// headers along the walk, for most seeds: a mutation rarely leaves a valid
// crc32 behind, and without one rom_open refuses the image before anything
// deeper runs. Some mutants keep their broken checksums on purpose.
void fuzz_reseal_headers(uint8_t* image, size_t size, unsigned seed);

[[noreturn]] void fuzz_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

template <typename Visit>
void fuzz_walk_image(const uint8_t* image, size_t size, Visit visit) {
  constexpr size_t kHeader = 128, kHsize = 4, kTotal = 24;
  auto be32 = [](const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  if (size < kHeader) return;
  const uint32_t magic = be32(image);
  if (magic != 0xAD24EC0Bu && magic != 0xEB9F56C9u) return;
  uint64_t position = magic == 0xAD24EC0Bu ? be32(image + kHsize) : 0;
  while (position + kHeader <= size && position <= 0x7FFFFFFFu) {
    if (be32(image + position + kHsize) > 144) return;
    visit(static_cast<size_t>(position));
    const uint32_t total = be32(image + position + kTotal);
    if (total == 0) return;
    position += total;
  }
}
