// SPDX-License-Identifier: Apache-2.0
// Shared ground of the mkrom tests: a temporary directory in which mkrom and
// burnkit run as a user runs them, and a reader for what mkrom wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/format.h"
#include "tests/support/image_builder.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/e2e/run_binary.h"

class MkromTest : public ::testing::Test {
 protected:
  RunResult mkrom(const std::vector<std::string>& args) { return run_binary(MKROM_BIN, args, dir.path()); }
  RunResult burnkit(const std::vector<std::string>& args, const std::string& sub = "") {
    return run_binary(BURNKIT_BIN, args, sub.empty() ? dir.path() : dir.file(sub));
  }
  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(rom_write_file(dir.file(name), bytes)) << name;
  }
  std::vector<uint8_t> get(const std::string& name) { return read_file_bytes(dir.file(name)); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir.file(name)); }
  std::string subdir(const std::string& name) {
    std::filesystem::create_directory(dir.file(name));
    return name;
  }
  // Temporary files of mkrom that are still there.
  std::vector<std::string> leftovers(const std::string& sub = "") {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? dir.path() : dir.file(sub))) {
      std::string n = e.path().filename().string();
      if (n.rfind(".mkrom-", 0) == 0) names.push_back(n);
    }
    return names;
  }
  TempDir dir;
};

// One block of an image as the reader's walk finds it.
struct WalkedBlock {
  uint64_t position;
  BlockHeader header;
  std::vector<uint8_t> stored;   // the length stored bytes
  std::vector<uint8_t> padding;  // from the end of the payload to total
};

inline std::vector<WalkedBlock> walk_blocks(const std::vector<uint8_t>& image, size_t start) {
  std::vector<WalkedBlock> blocks;
  for (size_t pos = start; pos + ROM_HEADER_SIZE <= image.size();) {
    WalkedBlock b{pos, {}, {}, {}};
    format_decode_block_header(image.data() + pos, &b.header);
    if (b.header.total < ROM_HEADER_SIZE || pos + b.header.total > image.size()) break;
    const uint8_t* payload = image.data() + pos + b.header.hsize;
    b.stored.assign(payload, payload + b.header.length);
    b.padding.assign(payload + b.header.length, image.data() + pos + b.header.total);
    blocks.push_back(b);
    pos += b.header.total;
  }
  return blocks;
}

inline std::string join_desc(const std::vector<std::string>& pairs) {
  std::string s;
  for (const std::string& p : pairs) s += (s.empty() ? "" : ",") + p;
  return s;
}
