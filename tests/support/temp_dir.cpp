// SPDX-License-Identifier: Apache-2.0
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

TempDir::TempDir(Use use) {
  char name[] = "/tmp/burnkit-test-XXXXXX";
  if (::mkdtemp(name) != nullptr) path_ = name;
  if (use == kEntered) {
    std::error_code ignored;
    previous_ = std::filesystem::current_path(ignored).string();
    std::filesystem::current_path(path_, ignored);
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // previous_ is filled only for kEntered, so a directory kept aside leaves the current directory
  // alone. Going back comes before the removal, which would otherwise delete the current
  // directory.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}
