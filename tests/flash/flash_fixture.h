// SPDX-License-Identifier: Apache-2.0
// Shared ground of the flash tests: an empty emulated chip and a scratch
// current directory per test, block files built by the test image builder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/sink.h"
#include "common/unique_fd.h"
#include "flash/install_plan.h"
#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/scramble_with.h"
#include "tests/support/temp_dir.h"

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override { emu_reset(); }
  void TearDown() override {
    EXPECT_EQ(emu_open_descriptors(), 0) << "an emulated descriptor was left open";
    emu_reset();
  }

  // A block file of `block` in the scratch directory, opened read-only, with
  // `cut` bytes taken off its end (an image truncated inside the payload).
  struct OpenedBlock {
    UniqueFd fd;
    BlockHeader header{};
  };
  OpenedBlock open_block(const ImageBlock& block, size_t cut = 0) {
    std::vector<uint8_t> bytes = rom_build_block(block);
    bytes.resize(bytes.size() - cut);
    const std::string path = dir.file("block.bin");
    EXPECT_TRUE(rom_write_file(path, bytes));
    OpenedBlock opened;
    opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    format_decode_block_header(bytes.data(), &opened.header);
    return opened;
  }

  TempDir dir{TempDir::kEntered};
  InstallPlan settings;  // the run's plan, as the entry would work it out
};

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::vector<uint8_t> bytes_of(uint8_t value, size_t n) { return std::vector<uint8_t>(n, value); }

template <typename T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
