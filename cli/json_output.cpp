// SPDX-License-Identifier: Apache-2.0
#include "cli/json_output.h"

// Nothing here can throw: objects are built from plain values and dumped
// with invalid UTF-8 replaced. Should the library ever throw all the same,
// the run ends at once instead of unwinding through our code.
#define JSON_NOEXCEPTION 1
#include <nlohmann/json.hpp>

#include "format/format.h"
#include "format/vocab.h"

namespace {

// Fields in the order the listing shows them.
using Json = nlohmann::ordered_json;

// A text field of a header: its bytes up to the first zero byte. Names are
// the image's and may be any bytes; the dump turns what is not UTF-8 into
// U+FFFD and escapes control characters.
std::string text_of(const char* field, size_t width) { return format_text(field, width).text; }

const char* check_kind_name(uint32_t flags) {
  switch (flags & ROM_FLAG_CHECK_MASK) {
    case 0: return "none";
    case ROM_FLAG_CRC: return "crc";
    case ROM_FLAG_CHECKSUM: return "checksum";
    default: return "unknown";
  }
}

const char* verify_name(RomVerifyOutcome v) {
  switch (v) {
    case ROM_VERIFY_GOOD: return "good";
    case ROM_VERIFY_BAD: return "bad";
    default: return "none";
  }
}

const char* status_name(BlockOutcomeStatus s) {
  switch (s) {
    case BLOCK_INSTALLED: return "installed";
    case BLOCK_FAILED: return "failed";
    default: return "skipped";
  }
}

Json rom_object(const RomHeader& r) {
  Json o;
  o["magic"] = r.magic;
  o["hsize"] = r.hsize;
  o["hcrc"] = r.hcrc;
  o["format"] = r.format;
  o["flags"] = r.flags;
  o["length"] = r.length;
  o["verify"] = r.verify;
  o["blocks"] = r.blocks;
  o["dev_id"] = r.dev_id;
  o["dev_name"] = text_of(r.dev_name, sizeof r.dev_name);
  o["oem_name"] = text_of(r.oem_name, sizeof r.oem_name);
  o["version"] = text_of(r.version, sizeof r.version);
  return o;
}

Json block_object(const RomListedBlock& b) {
  const BlockHeader& h = b.header;
  Json o;
  o["index"] = b.index;
  o["offset"] = b.position;
  o["magic"] = h.magic;
  o["hsize"] = h.hsize;
  o["hcrc"] = h.hcrc;
  o["hcrc_good"] = !b.check.bad_hcrc;
  o["format"] = h.format;
  o["flags"] = h.flags;
  o["check_kind"] = check_kind_name(h.flags);
  o["length"] = h.length;
  o["total"] = h.total;
  o["verify"] = h.verify;
  o["verify_result"] = verify_name(b.check.verify);
  o["type"] = h.type;
  o["type_name"] = format_block_type_name(h.type);
  o["id"] = h.id;
  o["name"] = text_of(h.name, sizeof h.name);
  o["version"] = text_of(h.version, sizeof h.version);
  o["cypher"] = h.cypher;
  o["cypher_name"] = format_cypher_type_name(h.cypher);
  o["data_type"] = h.data_type;
  o["data_type_name"] = format_data_type_name(h.data_type);
  return o;
}

Json walk_object(bool ended, const std::string& message) {
  Json o;
  o["ended"] = ended;
  o["message"] = message;
  return o;
}

std::string dump(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json image_head(const char* path, const char* mode, bool ok) {
  Json o;
  o["image"] = path;
  o["mode"] = mode;
  o["ok"] = ok;
  return o;
}

void listing_body(Json* document, const RomListing& listing) {
  Json& d = *document;
  d["kind"] = listing.kind == ROM_KIND_BLOCK ? "block" : "rom";
  if (listing.kind == ROM_KIND_ROM) d["rom"] = rom_object(listing.rom);
}

}  // namespace

bool cli_json_available() { return true; }

std::string cli_json_listing(const char* path, const RomListing& listing, bool all_info, bool ok) {
  Json d = image_head(path, all_info ? "all-info" : "info", ok);
  if (listing.opened) {
    listing_body(&d, listing);
    if (all_info) {
      Json blocks = Json::array();
      for (const RomListedBlock& b : listing.blocks) blocks.push_back(block_object(b));
      d["blocks"] = blocks;
    }
  }
  d["walk"] = walk_object(listing.walk_ended, listing.end_message);
  return dump(d);
}

std::string cli_json_extraction(const char* path, const RomListing& listing, bool ok) {
  Json d = image_head(path, "extract", ok);
  if (listing.opened) {
    listing_body(&d, listing);
    Json blocks = Json::array();
    for (const RomListedBlock& b : listing.blocks) {
      Json o = block_object(b);
      o["file"] = b.file;
      o["status"] = b.extracted ? "extracted" : "failed";
      o["bytes"] = b.bytes;
      if (!b.extracted) o["message"] = b.message;
      blocks.push_back(o);
    }
    d["blocks"] = blocks;
  }
  d["walk"] = walk_object(listing.walk_ended, listing.end_message);
  return dump(d);
}

std::string cli_json_installation(const char* path, const InstallOutcome& outcome, bool ok) {
  Json d = image_head(path, "execute", ok);
  d["installed"] = install_outcome_count(outcome, BLOCK_INSTALLED);
  d["skipped"] = install_outcome_count(outcome, BLOCK_SKIPPED);
  d["failed"] = install_outcome_count(outcome, BLOCK_FAILED);
  d["bytes"] = install_outcome_bytes(outcome);
  d["seconds"] = outcome.seconds;
  Json blocks = Json::array();
  for (const BlockOutcome& b : outcome.blocks) {
    Json o;
    o["index"] = b.index;
    o["id"] = b.id;
    o["name"] = b.name;
    o["type"] = b.type;
    o["type_name"] = format_block_type_name(b.type);
    o["status"] = status_name(b.status);
    o["reason"] = b.reason;
    o["message"] = b.message;
    o["bytes"] = b.bytes;
    o["partition"] = b.partition;
    blocks.push_back(o);
  }
  d["blocks"] = blocks;
  // What the device holds now, partition by partition.
  Json partitions = Json::array();
  for (const PartitionOutcome& p : outcome.partitions) {
    Json o;
    o["partition"] = "mtd" + std::to_string(p.id);
    o["name"] = p.name;
    o["holds"] = partition_left_words(p.left);
    partitions.push_back(o);
  }
  d["device"] = partitions;
  Json walk = walk_object(outcome.walk_ended, outcome.stop_message);
  if (outcome.stopped_at >= 0) {
    walk["stopped_at"] = outcome.stopped_at;
  } else {
    walk["stopped_at"] = nullptr;
  }
  d["walk"] = walk;
  return dump(d);
}
