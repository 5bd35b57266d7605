// SPDX-License-Identifier: Apache-2.0
// Whole ROM images and block files in memory, for tests, which say in one
// line which image they need: headers sealed as the image builder seals
// them, plus deliberate faults (wrong fields, a bad hcrc, a corrupt payload).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/format.h"
#include "format/image_writer.h"

struct ImageBlock {
  uint32_t type = ROM_BLK_TYPE_NAND_RAW;
  int32_t id = 0;
  std::string name = "block";
  std::string version = "1.0";
  uint32_t cypher = ROM_BLK_CT_NONE;
  uint32_t data_type = ROM_BLK_DATA_RAW;
  uint32_t flags = ROM_FLAG_CRC;
  std::vector<uint8_t> payload;  // as stored, already encoded

  // Faults, written into the header in place of the derived values; the
  // hcrc is computed over the faulty header unless bad_hcrc is set.
  std::optional<uint32_t> magic{}, hsize{}, length{}, total{}, verify{};
  bool bad_hcrc = false;       // store a wrong hcrc
  bool corrupt_payload = false;  // flip a payload byte after verify was computed
};

struct ImageRom {
  uint32_t dev_id = 1;
  std::string dev_name = "devboard";
  std::string oem_name = "burnkit";
  std::string version = "1.0.0";
  uint32_t flags = 0;
  std::optional<uint32_t> magic{}, hsize{};
  bool bad_hcrc = false;
};

// The block most tests need, in one line; the other fields keep their
// defaults above.
ImageBlock image_block(int32_t id, uint32_t type, const std::string& name, std::vector<uint8_t> payload,
                       uint32_t cypher = ROM_BLK_CT_NONE);

std::vector<uint8_t> rom_build_block(const ImageBlock& block);
std::vector<uint8_t> rom_build_image(const ImageRom& rom, const std::vector<ImageBlock>& blocks);

// Writes bytes to path; false on any failure.
bool rom_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
