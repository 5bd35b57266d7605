// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/block_desc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"
#include "tools/mkrom/words.h"

namespace {

struct KeyValue {
  std::string key;
  std::string value;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Splits at unescaped commas; "\," and "\\" stand for themselves so that
// paths and texts may hold commas.
bool split_pairs(const std::string& text, const std::string& origin, std::vector<std::string>* items) {
  std::string item;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size() || (text[i + 1] != ',' && text[i + 1] != '\\')) {
        mkrom_error(MKROM_MSG_BAD_ESCAPE, origin.c_str());
        return false;
      }
      item += text[++i];
    } else if (c == ',') {
      items->push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  items->push_back(item);
  return true;
}

bool check_text(const std::string& origin, const char* what, const std::string& text, size_t width) {
  if (text.find('\0') != std::string::npos) {
    mkrom_error(MKROM_MSG_TEXT_NUL, origin.c_str(), what);
    return false;
  }
  if (text.size() > width) {
    mkrom_error(MKROM_MSG_TEXT_TOO_LONG, origin.c_str(), what, text.c_str(), text.size(), width);
    return false;
  }
  return true;
}

bool number_value(const std::string& origin, const KeyValue& kv, long long min, long long max, long long* v) {
  if (mkrom_parse_number(kv.value, min, max, v)) return true;
  mkrom_error(MKROM_MSG_BAD_NUMBER, origin.c_str(), kv.key.c_str(), kv.value.c_str(), min, max);
  return false;
}

bool small_value(const std::string& origin, const KeyValue& kv, int max, std::optional<int>* out) {
  long long v = 0;
  if (!number_value(origin, kv, 0, max, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

bool switch_value(const std::string& origin, const KeyValue& kv, std::optional<bool>* out) {
  bool v = false;
  if (!mkrom_parse_switch(kv.value, &v)) {
    mkrom_error(MKROM_MSG_BAD_SWITCH, origin.c_str(), kv.key.c_str(), kv.value.c_str());
    return false;
  }
  *out = v;
  return true;
}

bool word_value(const std::string& origin, const KeyValue& kv, bool (*parse)(const std::string&, uint32_t*),
                const char* choices, uint32_t* out) {
  if (parse(kv.value, out)) return true;
  mkrom_error(MKROM_MSG_UNKNOWN_WORD, origin.c_str(), kv.key.c_str(), kv.value.c_str(), choices);
  return false;
}

// The check kind and the other flag bits come from two keys, so that
// check=none really means no check value whatever flags= says.
struct FlagParts {
  uint32_t check_kind = ROM_FLAG_CRC;
  uint32_t bits = 0;
};

bool file_value(const std::string& origin, const KeyValue& kv, std::string* out) {
  if (kv.value.empty()) {
    mkrom_error(MKROM_MSG_KEY_MISSING, origin.c_str(), "file");
    return false;
  }
  *out = kv.value;
  return true;
}

bool id_value(const std::string& origin, const KeyValue& kv, int32_t* out) {
  long long v = 0;
  if (!number_value(origin, kv, 0, 0x7FFFFFFF, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool text_value(const std::string& origin, const KeyValue& kv, size_t width, std::string* out) {
  *out = kv.value;
  return check_text(origin, kv.key.c_str(), *out, width);
}

// flags= takes the bits other than the check kind, which has a key of its
// own: a check word here is refused with a line that says so.
bool flags_value(const std::string& origin, const KeyValue& kv, uint32_t* bits) {
  bool check_bits = false;
  if (mkrom_parse_flags(kv.value, "+|", false, bits, &check_bits)) return true;
  if (check_bits) {
    mkrom_error(MKROM_MSG_CHECK_IN_FLAGS, origin.c_str(), kv.value.c_str());
  } else {
    mkrom_error(MKROM_MSG_UNKNOWN_WORD, origin.c_str(), "flags", kv.value.c_str(), MKROM_BLOCK_FLAG_WORDS);
  }
  return false;
}

bool dict_value(const std::string& origin, const KeyValue& kv, std::optional<uint32_t>* out) {
  uint32_t size = 0;
  if (!mkrom_parse_dict_size(kv.value, &size)) {
    mkrom_error(MKROM_MSG_BAD_SIZE, origin.c_str(), "dict", kv.value.c_str());
    return false;
  }
  *out = size;
  return true;
}

// A UBI volume name: not empty, and it becomes the block's name.
bool volume_value(const std::string& origin, const KeyValue& kv, std::string* name) {
  if (kv.value.empty()) {
    mkrom_error(MKROM_MSG_KEY_MISSING, origin.c_str(), "volume");
    return false;
  }
  *name = kv.value;
  return check_text(origin, "volume", *name, ROM_BLK_NAME_SIZE);
}

// volume= and type=ubi-volume go together, and volume= stands for name=.
bool volume_fits_type(const std::string& origin, const std::set<std::string>& seen, uint32_t type) {
  const bool volume = seen.count("volume") != 0;
  if (volume && seen.count("name") != 0) {
    mkrom_error(MKROM_MSG_VOLUME_AND_NAME, origin.c_str());
    return false;
  }
  // The volume is never the input's base name by default: a wrong guess
  // would update a volume nobody named.
  if (type == ROM_BLK_TYPE_UBI_VOLUME && !volume && seen.count("name") == 0) {
    mkrom_error(MKROM_MSG_VOLUME_MISSING, origin.c_str());
    return false;
  }
  if (type != ROM_BLK_TYPE_UBI_VOLUME && volume) {
    mkrom_error(MKROM_MSG_VOLUME_NOT_UBI, origin.c_str());
    return false;
  }
  return true;
}

bool apply_pair(const std::string& origin, const KeyValue& kv, BlockDesc* desc, FlagParts* flags) {
  const std::string& k = kv.key;
  if (k == "file") return file_value(origin, kv, &desc->file);
  if (k == "type") return word_value(origin, kv, mkrom_parse_type, mkrom_type_words(), &desc->type);
  if (k == "cypher") return word_value(origin, kv, mkrom_parse_cypher, mkrom_cypher_words(), &desc->cypher);
  if (k == "check") return word_value(origin, kv, mkrom_parse_check, MKROM_CHECK_WORDS, &flags->check_kind);
  if (k == "data") return word_value(origin, kv, mkrom_parse_data, MKROM_DATA_WORDS, &desc->data_type);
  if (k == "id") return id_value(origin, kv, &desc->id);
  if (k == "name") return text_value(origin, kv, ROM_BLK_NAME_SIZE, &desc->name);
  if (k == "version") return text_value(origin, kv, ROM_BLK_VERSION_SIZE, &desc->version);
  if (k == "volume") return volume_value(origin, kv, &desc->name);
  if (k == "flags") return flags_value(origin, kv, &flags->bits);
  if (k == "level") return small_value(origin, kv, 9, &desc->lzma.level);
  if (k == "lc") return small_value(origin, kv, 8, &desc->lzma.lc);
  if (k == "lp") return small_value(origin, kv, 4, &desc->lzma.lp);
  if (k == "pb") return small_value(origin, kv, 4, &desc->lzma.pb);
  if (k == "dict") return dict_value(origin, kv, &desc->lzma.dict_size);
  if (k == "open-size") return switch_value(origin, kv, &desc->lzma.open_size);
  if (k == "end-mark") return switch_value(origin, kv, &desc->lzma.end_mark);
  mkrom_error(MKROM_MSG_UNKNOWN_KEY, origin.c_str(), k.c_str());
  return false;
}

}  // namespace

bool mkrom_parse_block_desc(const std::string& text, const std::string& origin, BlockDesc* desc) {
  *desc = BlockDesc{};
  desc->origin = origin;
  std::vector<std::string> items;
  if (!split_pairs(text, origin, &items)) return false;

  std::set<std::string> seen;
  FlagParts flags;
  for (const std::string& raw : items) {
    if (trim(raw).empty()) continue;  // tolerate "a=1,,b=2" and a trailing comma
    size_t eq = raw.find('=');
    if (eq == std::string::npos) {
      mkrom_error(MKROM_MSG_NOT_KEY_VALUE, origin.c_str(), trim(raw).c_str());
      return false;
    }
    KeyValue kv{trim(raw.substr(0, eq)), trim(raw.substr(eq + 1))};
    if (!seen.insert(kv.key).second) {
      mkrom_error(MKROM_MSG_KEY_TWICE, origin.c_str(), kv.key.c_str());
      return false;
    }
    if (!apply_pair(origin, kv, desc, &flags)) return false;
  }
  for (const char* required : {"file", "type"}) {
    if (!seen.count(required)) {
      mkrom_error(MKROM_MSG_KEY_MISSING, origin.c_str(), required);
      return false;
    }
  }
  desc->flags = flags.check_kind | flags.bits;
  if (!volume_fits_type(origin, seen, desc->type)) return false;
  if (!seen.count("name") && !seen.count("volume")) {
    desc->name = mkrom_base_name(desc->file);
    if (!check_text(origin, "name (the file's base name; give name=)", desc->name, ROM_BLK_NAME_SIZE)) {
      return false;
    }
  }
  return true;
}

namespace {

// A path of PATH_MAX and every key at its longest fit many times over.
constexpr size_t kManifestLineMax = 65536;

// Reads one line with its end into *line, but never more than one byte past
// kManifestLineMax, which the caller refuses. False at the end of the file.
bool read_line(FILE* f, std::string* line) {
  line->clear();
  int c;
  while ((c = std::getc(f)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n' || line->size() > kManifestLineMax) break;
  }
  return !line->empty();
}

}  // namespace

bool mkrom_read_manifest(const std::string& path, std::vector<BlockDesc>* blocks) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    mkrom_error(MKROM_MSG_MANIFEST_OPEN, path.c_str(), std::strerror(errno));
    return false;
  }
  std::string text;
  unsigned number = 0;
  bool ok = true;
  errno = 0;
  while (ok && read_line(f, &text)) {
    ++number;
    std::string origin = path + ":" + std::to_string(number);
    if (text.size() > kManifestLineMax) {
      mkrom_error(MKROM_MSG_LINE_TOO_LONG, origin.c_str(), kManifestLineMax);
      ok = false;
      break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string content = trim(text);
    if (content.find('\0') != std::string::npos) {
      mkrom_error(MKROM_MSG_TEXT_NUL, origin.c_str(), "the line");
      ok = false;
      break;
    }
    if (content.empty() || content[0] == '#') continue;
    BlockDesc desc;
    ok = mkrom_parse_block_desc(content, origin, &desc);
    if (ok) blocks->push_back(std::move(desc));
  }
  if (ok && std::ferror(f)) {
    mkrom_error(MKROM_MSG_MANIFEST_READ, path.c_str(), std::strerror(errno));
    ok = false;
  }
  std::fclose(f);
  return ok;
}
