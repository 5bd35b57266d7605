// SPDX-License-Identifier: Apache-2.0
// The --slot-status document.
#include "cli/slot_mode.h"

// As in json_output.cpp: nothing here throws, and should the library ever
// throw all the same, the run ends at once.
#define JSON_NOEXCEPTION 1
#include <nlohmann/json.hpp>

#include "slots/slot_status.h"

namespace {

using Json = nlohmann::ordered_json;

// A slot as a JSON value: "a", "b", or null for none.
Json slot_value(char slot) { return slot == 'a' || slot == 'b' ? Json(std::string(1, slot)) : Json(nullptr); }

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

std::string cli_json_slot_status(const SlotStatus& status) {
  Json slots = Json::array();
  for (const SlotStatusSlot& s : status.slots) {
    Json partitions = Json::array();
    for (const SlotStatusPartition& p : s.partitions) {
      Json entry = {{"block", p.block},
                    {"partition", p.partition},
                    {"device", p.number >= 0 ? Json("/dev/mtd" + std::to_string(p.number)) : Json(nullptr)}};
      // A UBI volume of the slot: its name, no partition of its own.
      if (!p.volume.empty()) entry = {{"block", p.block}, {"partition", nullptr}, {"device", nullptr}, {"volume", p.volume}};
      partitions.push_back(entry);
    }
    slots.push_back({{"slot", std::string(1, s.slot)},
                     {"version", text_or_null(s.version)},
                     {"booted", s.booted},
                     {"next", s.next},
                     {"partitions", partitions}});
  }
  const char next = status.next.empty() ? 'a' : status.next == "a" ? 'a' : status.next == "b" ? 'b' : 0;
  const Json document = {{"booted", slot_value(status.booted)},
                         {"next", slot_value(next)},
                         {"trial_pending", status.trial},
                         {"bootcount", text_or_null(status.bootcount)},
                         {"bootlimit", text_or_null(status.bootlimit)},
                         {"slots", slots}};
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
