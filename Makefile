# SPDX-License-Identifier: Apache-2.0
# Entry points: `make demo` shows a sample image, `make check` runs every
# test, `make bench` runs the benchmarks. Each installs what it needs first:
# `bootstrap-LIST` installs the packages of scripts/packages/LIST.list, and
# every target names the lists it uses (`make bootstrap` installs them all).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Our own builds treat warnings as errors; a plain cmake build does not.
CHECK_FLAGS ?= -DBURNKIT_WERROR=ON

.PHONY: all bootstrap configure build test check demo bench clean distclean

all: build

bootstrap:
	@./scripts/bootstrap

bootstrap-%:
	@./scripts/bootstrap $*

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CHECK_FLAGS) $(CMAKE_FLAGS)

configure: bootstrap-build $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: bootstrap-swupdate build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

# Everything: unit and end-to-end tests, the sanitizer run, a short fuzz
# pass, the device targets under qemu-user, the QEMU testbed, the Debian
# package; one after the other, with the time of each at the end.
CHECK_GROUPS = test check-sanitize fuzz-short check-valgrind check-cross testbed check-package
check:
	@./scripts/timed-groups.sh "$(MAKE) --no-print-directory" $(CHECK_GROUPS)

# burnkit options for the demo's installation on simulated flash, as in
# make demo ARGS='-V -o 1'.
ARGS ?=
demo: bootstrap-testbed build
	TESTBED_CACHE=$(TESTBED_CACHE) ./scripts/demo.sh $(BUILD_DIR) $(ARGS)

bench: bootstrap-bench bootstrap-swupdate build
	TESTBED_CACHE=$(TESTBED_CACHE) ./scripts/bench.sh $(BUILD_DIR)

# The build directories; the testbed's kernel, fetched once, stays.
clean:
	rm -rf $(BUILD_DIR) $(CROSS_BUILD_DIR)-* $(PACKAGE_BUILD_DIR)

# Everything that a build made or fetched: the fuzz builds (with the
# corpora that make fuzz grew) and the testbed's kernel too.
distclean: clean fuzz-clean
	rm -rf $(TESTBED_CACHE)

-include testbed/testbed.mk
-include tests/fuzz/fuzz.mk
-include scripts/cross.mk
-include debian/package.mk
