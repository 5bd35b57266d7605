# SPDX-License-Identifier: Apache-2.0
# The Debian packages (debian/); included by the top-level Makefile.
#
#   make package           build the package for this machine and check it:
#                          no compiler warning, lintian clean, its files in
#                          place, its programs start
#   make package-armhf     cross-build and check the armhf package
#   make package-arm64     the same for arm64
#   make check-package     all three, and the one for this machine installed
#                          with dpkg -i, used and purged again
#
# The packages and their build logs go into PACKAGE_BUILD_DIR.
PACKAGE_BUILD_DIR ?= build-package
PACKAGE_HOST_ARCH := $(shell dpkg --print-architecture 2>/dev/null)

.PHONY: package package-armhf package-arm64 check-package

package: bootstrap-build bootstrap-package
	./scripts/check-package.sh build $(PACKAGE_HOST_ARCH) $(PACKAGE_BUILD_DIR) $(JOBS)

package-armhf package-arm64: package-%: bootstrap-build bootstrap-cross bootstrap-package
	./scripts/check-package.sh build $* $(PACKAGE_BUILD_DIR) $(JOBS)

check-package: bootstrap-swupdate package package-armhf package-arm64
	./scripts/check-package.sh install $(PACKAGE_BUILD_DIR)
