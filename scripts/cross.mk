# The device targets: 32-bit ARM (armhf) and big-endian MIPS. `make
# cross-arm` and `make cross-mips` build the stripped binaries into
# build-cross-<arch>/stage; `make check-cross` builds both and runs their
# tests under qemu-user. Big-endian MIPS is where a byte-order mistake in
# the on-disk format or in the LZMA adapter shows.
CROSS_BUILD_DIR ?= build-cross
JOBS ?= $(shell nproc)

.PHONY: cross-arm cross-mips check-cross

cross-arm: bootstrap
	./scripts/check-cross.sh arm-linux-gnueabihf $(CROSS_BUILD_DIR)-arm $(JOBS)

cross-mips: bootstrap
	./scripts/check-cross.sh mips-linux-gnu $(CROSS_BUILD_DIR)-mips $(JOBS)

# One target after the other: each build already uses every core.
check-cross: bootstrap
	./scripts/check-cross.sh --test arm-linux-gnueabihf $(CROSS_BUILD_DIR)-arm $(JOBS)
	./scripts/check-cross.sh --test mips-linux-gnu $(CROSS_BUILD_DIR)-mips $(JOBS)
