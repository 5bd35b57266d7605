// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_boot.h"

#include <cstring>

// Splits the command line at blanks, tabs and newlines and takes the words that start with the
// key. The rest of such a word must be exactly one letter: "burnkit.slot=ab" gives '?', while the
// same valid word given twice still gives its slot.
char slot_booted_from_cmdline(std::string_view cmdline) {
  const std::string_view key(SLOT_CMDLINE_KEY);
  char found = 0;
  size_t at = 0;
  while (at < cmdline.size()) {
    at = cmdline.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    size_t end = cmdline.find_first_of(" \t\n", at);
    if (end == std::string_view::npos) end = cmdline.size();
    const std::string_view word = cmdline.substr(at, end - at);
    at = end;
    if (word.substr(0, key.size()) != key) continue;
    const std::string_view value = word.substr(key.size());
    const char slot = value == "a" ? 'a' : value == "b" ? 'b' : '?';
    if (slot == '?' || (found != 0 && found != slot)) return '?';
    found = slot;
  }
  return found;
}
