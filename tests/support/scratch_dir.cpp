/*
 * Makes a uniquely named directory and enters it, keeping the former current directory so that the
 * destructor can return there before deleting the tree.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

ScratchDir::ScratchDir() {
  char name[] = "/tmp/burnkit-flash-XXXXXX";
  if (::mkdtemp(name) != nullptr) path_ = name;
  std::error_code ignored;
  previous_ = std::filesystem::current_path(ignored).string();
  std::filesystem::current_path(path_, ignored);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}
