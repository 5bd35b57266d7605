# SPDX-License-Identifier: Apache-2.0
# The QEMU testbed: burnkit inside a guest on the kernel's simulated flash
# chips (nandsim, mtdram), read back with nanddump and compared byte for
# byte. Included by the top Makefile, which provides BUILD_DIR and `build`.
#
#   make testbed                          every scenario group, one boot; then
#                                         testbed/demo-check.sh (make demo's own checks)
#   make testbed TESTBED_ONLY=nand-oob    groups whose file names contain a word
#   make testbed-u-boot                   Debian's U-Boot for QEMU's virt machine on
#                                         the environment burnkit writes (host only;
#                                         part of make testbed)
#   make testbed-long                     the long series (testbed/long/: SIGKILL
#                                         at many points), not part of make check
#   make bench-testbed                    install speed against mtd-utils
#
# The kernel package is unpacked into TESTBED_CACHE on first use and reused.
# It lives outside the build directory, so that make clean keeps it (make
# distclean removes it).
TESTBED_CACHE ?= $(CURDIR)/.cache/testbed
TESTBED_ONLY ?=
# How long the guest may take in all before it is taken for hung. The
# guest runs under TCG, which a loaded host slows several times over (the
# A/B group's kills alone take 85 s idle): the limit is only a guard
# against a hang, so it is far above an idle run's three minutes.
TESTBED_TIMEOUT ?= 900
TESTBED_LONG_TIMEOUT ?= 900

.PHONY: testbed testbed-u-boot testbed-long bench-testbed

testbed: bootstrap-testbed bootstrap-swupdate build
	./testbed/run.sh -b $(BUILD_DIR) -c $(TESTBED_CACHE) -t $(TESTBED_TIMEOUT) $(TESTBED_ONLY)
	@[ -n "$(TESTBED_ONLY)" ] || TESTBED_CACHE=$(TESTBED_CACHE) ./testbed/demo-check.sh $(BUILD_DIR)
	$(if $(TESTBED_ONLY),,$(MAKE) --no-print-directory testbed-u-boot)

# U-Boot itself runs on the host (qemu-system-arm), not in the testbed's
# guest: its scenario is a script of its own.
testbed-u-boot: bootstrap-testbed build
	./testbed/scenarios/76-u-boot-starts-the-slot-burnkit-selected-counts-the-trial-and-falls-back.sh \
	  $(BUILD_DIR)/cli/burnkit $(BUILD_DIR)/tools/mkrom/mkrom

testbed-long: bootstrap-testbed bootstrap-swupdate build
	./testbed/run.sh -l -b $(BUILD_DIR) -c $(TESTBED_CACHE) -t $(TESTBED_LONG_TIMEOUT) $(TESTBED_ONLY)

# The same rows as in make bench, with their intervals and verdicts; the
# plot goes to BENCH_PLOT (or into the build tree).
bench-testbed: bootstrap-testbed bootstrap-bench build
	TESTBED_CACHE=$(TESTBED_CACHE) python3 scripts/bench.py $(BUILD_DIR) --testbed-only \
	  --plot $${BENCH_PLOT:-$(BUILD_DIR)/bench-testbed.png} $${BENCH_RESULTS:+--results $$BENCH_RESULTS}
