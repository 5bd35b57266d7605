// SPDX-License-Identifier: Apache-2.0
// What one mkrom run builds: the records that the command line fills and
// the image builder reads. Plain data; nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/format.h"

// LZMA encoder settings for cypher1 payloads. Defaults suit a device that
// decodes with little memory: burnkit allocates the whole dictionary named
// in the payload header, so the dictionary is kept moderate and is shrunk
// further for inputs smaller than it.
inline constexpr uint32_t MKROM_LZMA_DICT_DEFAULT = 8u << 20;
inline constexpr uint32_t MKROM_LZMA_DICT_MIN = 4u << 10;
inline constexpr uint32_t MKROM_LZMA_DICT_MAX = 1u << 30;

struct LzmaOptions {
  int level = 5;    // 0 to 9: speed against ratio (match finder, fast bytes)
  int lc = 3;       // literal context bits, 0 to 8
  int lp = 0;       // literal position bits, 0 to 4
  int pb = 2;       // position bits, 0 to 4
  uint32_t dict_size = MKROM_LZMA_DICT_DEFAULT;
  bool open_size = false;  // size field all ones; the stream then ends with an end mark
  bool end_mark = false;   // end mark after a known size as well
};

// Per-block overrides of the LZMA settings; unset fields take the
// command line's values, whatever the order in which both were given.
struct LzmaOverrides {
  std::optional<int> level, lc, lp, pb;
  std::optional<uint32_t> dict_size;
  std::optional<bool> open_size, end_mark;
};

struct BlockDesc {
  std::string origin;  // "--block 2" or "rom.list:7": where a message points
  std::string file;
  uint32_t type = ROM_BLK_TYPE_NONE;
  int32_t id = 0;
  std::string name;
  std::string version;
  uint32_t cypher = ROM_BLK_CT_NONE;
  uint32_t data_type = ROM_BLK_DATA_RAW;
  uint32_t flags = ROM_FLAG_CRC;  // check kind plus force/tool bits
  LzmaOverrides lzma;
};

struct RomDesc {
  uint32_t dev_id = 0;
  std::string dev_name;
  std::string oem_name;
  std::string version;
  uint32_t flags = 0;
};

enum MkromOutputKind {
  MKROM_OUTPUT_ROM = 0,         // RomHeader, then every block
  MKROM_OUTPUT_BLOCK_FILE = 1,  // exactly one block on its own
};

// Payloads on the 64 KiB chunk grid (tools/mkrom/grid_align.h):
// --align-chunks, --no-align-chunks, or by default for signed images.
enum MkromGridAlign {
  MKROM_GRID_DEFAULT = 0,
  MKROM_GRID_ON = 1,
  MKROM_GRID_OFF = 2,
};

struct MkromSettings {
  std::string output;
  MkromOutputKind kind = MKROM_OUTPUT_ROM;
  RomDesc rom;
  std::vector<BlockDesc> blocks;
  LzmaOptions lzma;
  bool verbose = false;
  bool quiet = false;  // -q: no summary line on success
  // --sign: a minisign secret key; the signature goes to output + ".minisig".
  std::string sign_key;
  MkromGridAlign grid_align = MKROM_GRID_DEFAULT;
};

// How large an output may grow. burnkit addresses images with signed 32-bit
// positions, so nothing at or beyond 2 GiB can be read back; the limit is a
// parameter only so that tests can reach it without writing gigabytes.
inline constexpr uint64_t MKROM_IMAGE_MAX = 0x7FFFFFFFu;

// burnkit's decoders return a cypher1 block's decoded size as a signed
// 32-bit count, so an input of 2 GiB or more could never be extracted or
// installed from the image.
inline constexpr uint64_t MKROM_DECODED_MAX = 0x7FFFFFFFu;

struct MkromLimits {
  uint64_t image_max = MKROM_IMAGE_MAX;
  uint64_t decoded_max = MKROM_DECODED_MAX;  // bytes of input of a cypher1 block
};

// The LZMA settings that apply to one block.
LzmaOptions mkrom_block_lzma(const LzmaOptions& base, const LzmaOverrides& over);
