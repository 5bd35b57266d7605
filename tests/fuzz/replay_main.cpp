// SPDX-License-Identifier: Apache-2.0
// A main for the fuzz targets without libFuzzer: runs LLVMFuzzerTestOneInput
// once over every file named on the command line and every file of every
// directory named there (in name order). ctest replays the seed corpora and
// the regression inputs through it in every build, the sanitizer build of
// check-sanitize included, whatever the compiler.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool run_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that reading past it shows.
  std::vector<uint8_t> input(bytes.begin(), bytes.end());
  std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), input.size());
  static uint8_t no_bytes;  // libFuzzer, too, never passes a null pointer
  LLVMFuzzerTestOneInput(input.empty() ? &no_bytes : input.data(), input.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int replayed = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg = argv[i];
    std::error_code ec;
    if (!std::filesystem::exists(arg, ec)) {
      // A target without regression inputs yet has no directory for them.
      std::fprintf(stderr, "no inputs at %s\n", arg.c_str());
      continue;
    }
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
        if (!run_file(file)) return 1;
        ++replayed;
      }
    } else {
      if (!run_file(arg)) return 1;
      ++replayed;
    }
  }
  std::fprintf(stderr, "replayed %d inputs\n", replayed);
  return 0;
}
