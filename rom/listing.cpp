// SPDX-License-Identifier: Apache-2.0
#include "rom/listing.h"

#include <cstdio>

namespace {

const char* hcrc_label(bool bad) { return bad ? "blk bad  hcrc" : "blk good hcrc"; }

const char* verify_label(RomVerifyOutcome v) {
  switch (v) {
    case ROM_VERIFY_GOOD: return "blk good verify";
    case ROM_VERIFY_BAD: return "blk bad  verify";
    default: return "blk none verify";
  }
}

void text_line(const char* label, const char* field, size_t width) {
  std::printf("%-16s:%s\n", label, format_shown_text(field, width).text);
}

}  // namespace

void rom_print_rom_lines(const RomHeader& r) {
  std::printf("%-16s:0x%08x\n", "rom magic", r.magic);
  std::printf("%-16s:%d\n", "rom hsize", r.hsize);
  std::printf("%-16s:0x%08x\n", "rom hcrc", r.hcrc);
  std::printf("%-16s:0x%08x\n", "rom format", r.format);
  std::printf("%-16s:0x%08x\n", "rom flags", r.flags);
  std::printf("%-16s:%d\n", "rom lenght", r.length);
  std::printf("%-16s:0x%08x\n", "rom verify", r.verify);
  std::printf("%-16s:%d\n", "rom blocks", r.blocks);
  std::printf("%-16s:%d\n", "rom dev id", r.dev_id);
  text_line("rom dev name", r.dev_name, sizeof r.dev_name);
  text_line("rom oem name", r.oem_name, sizeof r.oem_name);
  text_line("rom version", r.version, sizeof r.version);
}

void rom_print_block_lines(const BlockHeader& h, const RomBlockCheck& check, RomListingStyle style) {
  std::printf("%-16s:0x%08x\n", "blk magic", h.magic);
  std::printf(style == ROM_LISTING_INSTALL ? "%-16s:0x%08x\n" : "%-16s:%d\n", "blk hsize", h.hsize);
  std::printf("%-16s:0x%08x\n", hcrc_label(check.bad_hcrc), h.hcrc);
  std::printf(style == ROM_LISTING_INSTALL ? "%-16s:%d\n" : "%-16s:0x%08x\n", "blk flags", h.flags);
  std::printf("%-16s:%d\n", "blk lenght", h.length);
  std::printf("%-16s:%d\n", "blk total", h.total);
  std::printf("%-16s:0x%08x\n", verify_label(check.verify), h.verify);
  std::printf("%-16s:%d\n", "blk type", h.type);
  std::printf("%-16s:%d\n", "blk id", h.id);
  text_line("blk name", h.name, sizeof h.name);
  text_line("blk version", h.version, sizeof h.version);
  std::printf("%-16s:%s\n", "blk cypher", format_cypher_type_name(h.cypher));
  std::printf("%-16s:%s\n", "blk data", format_data_type_name(h.data_type));
}
