# Entry points: `make demo` shows a sample image, `make check` runs every
# test, `make bench` runs the benchmarks. Each installs what it needs first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test check demo bench clean

all: build

bootstrap:
	@./scripts/bootstrap

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

configure: bootstrap $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) -j $(JOBS) --output-on-failure

# Everything: unit and end-to-end tests, the sanitizer run, a short fuzz
# pass, the device targets under qemu-user, the QEMU testbed.
check: test check-sanitize fuzz-short check-valgrind check-cross testbed

# burnkit options for the demo's installation on simulated flash, as in
# make demo ARGS='-V -o 1'.
ARGS ?=
demo: build
	./scripts/demo.sh $(BUILD_DIR) $(ARGS)

bench: build
	TESTBED_CACHE=$(TESTBED_CACHE) ./scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

-include testbed/testbed.mk
-include tests/fuzz/fuzz.mk
-include scripts/cross.mk
