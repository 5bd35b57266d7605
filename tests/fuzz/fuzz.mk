# SPDX-License-Identifier: Apache-2.0
# Fuzzing, sanitizer and memcheck runs; included by the top-level Makefile.
#
#   make fuzz             every fuzz target for FUZZ_SECONDS (60) each;
#                         FUZZ_JOBS=N runs N processes at once (the slow
#                         targets get two each), FUZZ_RUNS=N ends a target
#                         after N executions (see run_fuzz.sh)
#   make fuzz-short       every fuzz target for FUZZ_SHORT_SECONDS (20) each,
#                         JOBS processes at once
#   make check-sanitize   the whole unit and end-to-end suite under ASan+UBSan,
#                         the fuzz seeds and regression inputs included
#   make check-valgrind   memcheck over end-to-end runs of -i, -x and -e -m
#   make fuzz-coverage    line and branch coverage of format/, rom/, codec/ and flash/
#                         per target, over the corpora that make fuzz grew
#                         (clang source-based coverage, COVERAGE_BUILD_DIR)
#   make fuzz-seeds       rewrite tests/fuzz/corpus/ (mkrom and fuzz_seed_gen)
#   make fuzz-clean       remove the fuzz and sanitizer build directories (the
#                         corpora that make fuzz grew live in the former)
#
# Each has its own build directory, so none disturbs $(BUILD_DIR).
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SHORT_SECONDS ?= 20
FUZZ_JOBS ?= 1
FUZZ_RUNS ?= 0
FUZZ_TARGETS ?= info extract lzma scramble install geometry trust companion
SANITIZE_BUILD_DIR ?= build-sanitize
COVERAGE_BUILD_DIR ?= build-coverage
# clang 14 when it is there (the fuzz targets need it anyway), else the
# project's own g++; both carry ASan and UBSan.
SANITIZE_CC ?= $(if $(shell command -v clang-14),clang-14,gcc)
SANITIZE_CXX ?= $(if $(shell command -v clang++-14),clang++-14,g++)

.PHONY: fuzz fuzz-short fuzz-build fuzz-coverage check-sanitize check-valgrind fuzz-seeds fuzz-clean

$(FUZZ_BUILD_DIR)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURNKIT_FUZZ=ON -DBURNKIT_BENCH=OFF $(CHECK_FLAGS)

fuzz-build: bootstrap-build bootstrap-fuzz $(FUZZ_BUILD_DIR)/build.ninja
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	FUZZ_JOBS=$(FUZZ_JOBS) FUZZ_RUNS=$(FUZZ_RUNS) tests/fuzz/run_fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-short: fuzz-build
	FUZZ_JOBS=$(JOBS) tests/fuzz/run_fuzz.sh $(FUZZ_BUILD_DIR) $(FUZZ_SHORT_SECONDS) $(FUZZ_TARGETS)

$(COVERAGE_BUILD_DIR)/build.ninja:
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(COVERAGE_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURNKIT_COVERAGE=ON -DBURNKIT_BENCH=OFF

fuzz-coverage: bootstrap-build bootstrap-fuzz bootstrap-coverage $(COVERAGE_BUILD_DIR)/build.ninja
	cmake --build $(COVERAGE_BUILD_DIR) -j $(JOBS) $(foreach t,$(FUZZ_TARGETS),--target fuzz_$(t)_replay)
	tests/fuzz/coverage.sh $(COVERAGE_BUILD_DIR) $(FUZZ_BUILD_DIR)/fuzz-corpus $(FUZZ_TARGETS)

$(SANITIZE_BUILD_DIR)/build.ninja:
	CC=$(SANITIZE_CC) CXX=$(SANITIZE_CXX) cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURNKIT_SANITIZE=ON -DBURNKIT_BENCH=OFF $(CHECK_FLAGS)

# Leaks count as errors; a huge single allocation fails (as on a small
# device) instead of depending on the machine's memory. The BurnkitProcess
# tests run the binary in PID and mount namespaces whose /proc is a tmpfs
# stand-in, where LeakSanitizer cannot work (it reads /proc/<pid>/task);
# they run in the plain build only.
check-sanitize: bootstrap-build bootstrap-fuzz bootstrap-swupdate $(SANITIZE_BUILD_DIR)/build.ninja
	cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD_DIR) -j $(JOBS) --output-on-failure -E '^BurnkitProcess\.'

check-valgrind: bootstrap-fuzz build
	tests/fuzz/valgrind.sh $(BUILD_DIR)

fuzz-seeds: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target fuzz_seed_gen mkrom
	tests/fuzz/make_seeds.sh $(BUILD_DIR)/tools/mkrom/mkrom $(BUILD_DIR)/tests/fuzz/fuzz_seed_gen tests/fuzz/corpus

fuzz-clean:
	rm -rf $(FUZZ_BUILD_DIR) $(SANITIZE_BUILD_DIR) $(COVERAGE_BUILD_DIR)
