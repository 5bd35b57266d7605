// Shared ground of the flash tests: an empty emulated chip and a scratch
// current directory per test, block files built by the image writer, and
// payloads encoded the way the image builder encodes them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "codec/lzma_encode.h"
#include "codec/scramble.h"
#include "codec/sink.h"
#include "rom/format.h"
#include "rom/image_writer.h"
#include "common/unique_fd.h"
#include "tests/common/capture.h"
#include "tests/support/emu_mtd.h"
#include "tests/support/scratch_dir.h"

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
    block_header_decode(bytes.data(), &opened.header);
    return opened;
  }

  ScratchDir dir;
  RunSettings settings;
};

// A NAND-raw block for partition id with the payload stored as given.
inline ImageBlock flash_block(int32_t id, std::vector<uint8_t> payload, uint32_t type = ROM_BLK_TYPE_NAND_RAW,
                              uint32_t cypher = ROM_BLK_CT_NONE, const std::string& name = "kernel") {
  ImageBlock b;
  b.type = type;
  b.id = id;
  b.name = name;
  b.cypher = cypher;
  b.payload = std::move(payload);
  return b;
}

// The stored forms of the scrambled cypher types, chunk by chunk as the
// pipeline reads them back.
inline std::vector<uint8_t> scrambled(std::vector<uint8_t> plain, uint32_t cypher) {
  for (size_t at = 0; at < plain.size(); at += ROM_CHUNK_SIZE) {
    const size_t n = std::min<size_t>(ROM_CHUNK_SIZE, plain.size() - at);
    if (cypher == ROM_BLK_CT_CYPHER3) cypher3_encode(plain.data() + at, static_cast<int32_t>(n));
    if (cypher == ROM_BLK_CT_CYPHER4) cypher4_encode(plain.data() + at, static_cast<int32_t>(n));
  }
  return plain;
}

// A cypher1 payload (13-byte header and stream) of plain.
inline std::vector<uint8_t> lzma_stored(const std::vector<uint8_t>& plain) {
  char in_name[] = "/tmp/burnkit-lzma-in-XXXXXX";
  char out_name[] = "/tmp/burnkit-lzma-out-XXXXXX";
  UniqueFd in(::mkstemp(in_name));
  UniqueFd out(::mkstemp(out_name));
  ::unlink(in_name);
  ::unlink(out_name);
  if (::write(in.get(), plain.data(), plain.size()) != static_cast<ssize_t>(plain.size())) return {};
  ::lseek(in.get(), 0, SEEK_SET);
  LzmaEncodeOptions options;
  options.dict_size = 1u << 20;
  const int64_t n = lzma_encode_fd(in.get(), plain.size(), out.get(), options);
  if (n < 0) return {};
  std::vector<uint8_t> stored(static_cast<size_t>(n));
  if (::pread(out.get(), stored.data(), stored.size(), 0) != n) return {};
  return stored;
}

inline bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline std::vector<uint8_t> bytes_of(uint8_t value, size_t n) { return std::vector<uint8_t>(n, value); }

template <typename T>
std::vector<T> concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
