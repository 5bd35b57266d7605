# SPDX-License-Identifier: Apache-2.0
# The device targets: 32-bit ARM (armhf), 64-bit ARM (arm64) and big-endian
# MIPS. `make cross-arm`, `make cross-arm64` and `make cross-mips` build the
# stripped binaries into build-cross-<arch>/stage; `make check-cross` builds
# all three and runs their tests under qemu-user. Big-endian MIPS is where a
# byte-order mistake in the on-disk format or in the LZMA adapter shows.
# libsodium for armhf and MIPS is built from Debian's source package
# (scripts/sodium-build.sh), whose deb-src entries scripts/source-packages
# adds; arm64 links Debian's multiarch libsodium-dev:arm64.
CROSS_BUILD_DIR ?= build-cross
JOBS ?= $(shell nproc)

.PHONY: cross-arm cross-arm64 cross-mips check-cross

cross-arm: bootstrap-build bootstrap-cross
	./scripts/source-packages
	./scripts/check-cross.sh arm-linux-gnueabihf $(CROSS_BUILD_DIR)-arm $(JOBS)

cross-arm64: bootstrap-build bootstrap-cross
	./scripts/check-cross.sh aarch64-linux-gnu $(CROSS_BUILD_DIR)-arm64 $(JOBS)

cross-mips: bootstrap-build bootstrap-cross
	./scripts/source-packages
	./scripts/check-cross.sh mips-linux-gnu $(CROSS_BUILD_DIR)-mips $(JOBS)

# One target after the other: each build already uses every core.
check-cross: bootstrap-build bootstrap-cross
	./scripts/source-packages
	./scripts/check-cross.sh --test arm-linux-gnueabihf $(CROSS_BUILD_DIR)-arm $(JOBS)
	./scripts/check-cross.sh --test aarch64-linux-gnu $(CROSS_BUILD_DIR)-arm64 $(JOBS)
	./scripts/check-cross.sh --test mips-linux-gnu $(CROSS_BUILD_DIR)-mips $(JOBS)
