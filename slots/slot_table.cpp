// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_table.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "format/format.h"

namespace {

// Turns the slot table's text into entries and stops at the first fault. slot_table_load reads the
// file under a size cap and hands the text to slot_table_parse, which checks each line alone with
// read_entry and then the whole table with check_whole, because a repeated name or a missing
// counterpart shows only across entries. refuse puts the line number before the message and
// returns false, so a check can end in one statement. After a failed parse the table may still
// hold the entries read so far.
bool refuse(std::string* why, int line, const std::string& text) {
  *why = "line " + std::to_string(line) + ": " + text;
  return false;
}

// Words apart by blanks; a word in double quotes may hold blanks (the
// kernel's own partition names do: "NAND simulator partition 1"). False
// for a quote that does not end, or that is not followed by a blank.
bool words_of(std::string_view line, std::vector<std::string_view>* words) {
  size_t at = 0;
  while (at < line.size()) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    if (line[at] == '"') {
      const size_t close = line.find('"', at + 1);
      if (close == std::string_view::npos) return false;
      // A closing quote directly followed by other text is refused, so "a"b is not split into two
      // words.
      if (close + 1 < line.size() && line[close + 1] != ' ' && line[close + 1] != '\t') return false;
      // The quotes are dropped, and an empty pair gives an empty word, which read_entry refuses
      // later.
      words->push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
      continue;
    }
    // A quote inside an unquoted word is an ordinary character here: ab"c is one word.
    const size_t end = line.find_first_of(" \t", at);
    words->push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? line.size() : end;
  }
  return true;
}

// Printable bytes only: the names end up in messages and, for blocks, are
// compared with the 16 bytes of a block header.
bool printable(std::string_view word) {
  if (word.empty()) return false;
  for (char c : word) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Bytes above 0x7E are refused as well, so a name with a UTF-8 accent does not pass.
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

bool read_entry(std::string_view line, int number, SlotEntry* entry, std::string* why) {
  std::vector<std::string_view> words;
  if (!words_of(line, &words)) return refuse(why, number, "a quoted name does not end with a quote and a blank");
  if (words.size() != 3) {
    return refuse(why, number, "expected SLOT BLOCK-NAME MTD-PARTITION-NAME, found " +
                                   std::to_string(words.size()) + " words");
  }
  if (words[0] != "a" && words[0] != "b") return refuse(why, number, "slot '" + std::string(words[0]) + "' is not a or b");
  if (!printable(words[1]) || !printable(words[2])) {
    return refuse(why, number, "a name is empty or holds a control byte");
  }
  if (words[1].size() > ROM_BLK_NAME_SIZE) {
    return refuse(why, number, "block name '" + std::string(words[1]) + "' is longer than a block header's " +
                                   std::to_string(ROM_BLK_NAME_SIZE) + " bytes");
  }
  entry->slot = words[0][0];
  entry->block = std::string(words[1]);
  const std::string_view where = words[2];
  const std::string_view prefix = SLOT_UBI_PREFIX;
  // Quotes are gone by now, so a quoted "ubi:my data" names a volume too. Just one of volume and
  // partition is filled, and check_whole tells the two kinds apart by whether volume is empty.
  if (where.substr(0, prefix.size()) == prefix) {
    const std::string_view volume = where.substr(prefix.size());
    if (volume.empty()) return refuse(why, number, "'" + std::string(where) + "' names no UBI volume");
    if (volume.size() > SLOT_UBI_VOLUME_NAME_MAX) {
      return refuse(why, number, "UBI volume name '" + std::string(volume) + "' is longer than UBI's " +
                                     std::to_string(SLOT_UBI_VOLUME_NAME_MAX) + " bytes");
    }
    entry->volume = std::string(volume);
  } else {
    entry->partition = std::string(where);
  }
  entry->line = number;
  return true;
}

bool check_whole(const SlotTable& table, std::string* why) {
  if (table.entries.empty()) {
    *why = "the table names no slot partition";
    return false;
  }
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const SlotEntry& e = table.entries[i];
    bool in_other = false;
    // The k < i tests report a repeat at its later line. The search for the other slot's entry
    // runs over the whole table, since that entry may stand before or after this one.
    for (size_t k = 0; k < table.entries.size(); ++k) {
      const SlotEntry& o = table.entries[k];
      if (k < i && o.slot == e.slot && o.block == e.block) {
        return refuse(why, e.line, "block '" + e.block + "' is in slot " + e.slot + " twice");
      }
      // Slot and block play no part here, so the two slots cannot share a volume.
      if (k < i && !e.volume.empty() && o.volume == e.volume) {
        return refuse(why, e.line, "UBI volume '" + e.volume + "' is named twice");
      }
      // Both must be partitions: volumes leave the partition name empty, and two of them would
      // otherwise count as a repeat.
      if (k < i && e.volume.empty() && o.volume.empty() && o.partition == e.partition) {
        return refuse(why, e.line, "partition '" + e.partition + "' is named twice");
      }
      if (o.slot != e.slot && o.block == e.block) {
        // One block is one type in an image: a partition in one slot and a
        // volume in the other cannot both take it.
        if (k < i && o.volume.empty() != e.volume.empty()) {
          return refuse(why, e.line, "block '" + e.block + "' is a UBI volume in one slot and a partition in the other");
        }
        in_other = true;
      }
    }
    if (!in_other) {
      return refuse(why, e.line, "block '" + e.block + "' is in slot " + e.slot + " only; both slots need it");
    }
  }
  return true;
}

}  // namespace

bool slot_table_parse(std::string_view text, SlotTable* table, std::string* why) {
  *table = SlotTable{};
  int number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Blank and comment lines count too, so a message gives the line's real place in the file.
    number += 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t first = line.find_first_not_of(" \t");
    // A '#' starts a comment only as the first nonblank character; "a kernel kernel_a # x" is
    // refused as five words.
    if (first == std::string_view::npos || line[first] == '#') continue;
    SlotEntry entry;
    if (!read_entry(line, number, &entry, why)) return false;
    table->entries.push_back(entry);
  }
  return check_whole(*table, why);
}

bool slot_table_load(const char* path, SlotTable* table, std::string* why) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *why = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  // One byte above the cap is asked for, so a file of exactly 65536 bytes passes and a longer one
  // shows as 65537 without being read whole.
  std::string text(SLOT_TABLE_MAX_BYTES + 1, '\0');
  const ssize_t n = bk_read_full(fd.get(), text.data(), text.size());
  if (n < 0) {
    *why = std::string("cannot read it: ") + std::strerror(errno);
    return false;
  }
  if (size_t(n) > SLOT_TABLE_MAX_BYTES) {
    *why = "it is larger than " + std::to_string(SLOT_TABLE_MAX_BYTES) + " bytes";
    return false;
  }
  // Drops the unused zero bytes, which would otherwise be parsed as table text.
  text.resize(size_t(n));
  return slot_table_parse(text, table, why);
}

// The pointers lead into table.entries, so they hold only while the table lives and that vector is
// not changed.
std::vector<const SlotEntry*> slot_entries_of(const SlotTable& table, char slot) {
  std::vector<const SlotEntry*> out;
  for (const SlotEntry& e : table.entries)
    if (e.slot == slot) out.push_back(&e);
  return out;
}
