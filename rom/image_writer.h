// Builds ROM images and block files: headers with the right hcrc, total,
// verify and zero padding, plus deliberate faults for tests.
//
// Two levels: rom_seal_* fill the derived fields of one header (used by the
// streaming image builder), rom_build_* assemble whole images in memory
// (used by tests, which say in one line which image they need).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rom/format.h"

// Computes verify of a stored payload for a check kind: crc32, sum32, or
// 0xFFFFFFFF without a kind. Continues over pieces through *state.
struct RomVerifyState {
  uint32_t check_kind;
  uint32_t value;
};
RomVerifyState rom_verify_begin(uint32_t flags);
void rom_verify_update(RomVerifyState* state, const uint8_t* data, uint32_t length);
uint32_t rom_verify_end(const RomVerifyState& state);

// Sets magic, format, hsize (128 when 0), total (from hsize and length) and
// hcrc, then encodes. Returns false when total does not fit 32 bits.
bool rom_seal_block_header(BlockHeader* h, uint8_t out[ROM_HEADER_SIZE]);
void rom_seal_rom_header(RomHeader* h, uint8_t out[ROM_HEADER_SIZE]);

// Copies text into a fixed-width field; false when it does not fit.
bool rom_set_text(char* field, size_t width, const std::string& text);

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
  std::optional<uint32_t> magic, hsize, length, total, verify;
  bool bad_hcrc = false;       // store a wrong hcrc
  bool corrupt_payload = false;  // flip a payload byte after verify was computed
};

struct ImageRom {
  uint32_t dev_id = 1;
  std::string dev_name = "devboard";
  std::string oem_name = "burnkit";
  std::string version = "1.0.0";
  uint32_t flags = 0;
  std::optional<uint32_t> magic, hsize;
  bool bad_hcrc = false;
};

std::vector<uint8_t> rom_build_block(const ImageBlock& block);
std::vector<uint8_t> rom_build_image(const ImageRom& rom, const std::vector<ImageBlock>& blocks);

// Writes bytes to path; false on any failure.
bool rom_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
