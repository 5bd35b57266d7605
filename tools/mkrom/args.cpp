// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/args.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include "tools/mkrom/block_desc.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/texts.h"
#include "tools/mkrom/words.h"

namespace {

enum LongOnly {
  OPT_VERSION = 256,
  OPT_DEV_ID,
  OPT_DEV_NAME,
  OPT_OEM_NAME,
  OPT_ROM_VERSION,
  OPT_FLAGS,
  OPT_LEVEL,
  OPT_LC,
  OPT_LP,
  OPT_PB,
  OPT_DICT,
  OPT_OPEN_SIZE,
  OPT_END_MARK,
  OPT_SIGN,
  OPT_ALIGN_CHUNKS,
  OPT_NO_ALIGN_CHUNKS,
};

constexpr const char kShortOptions[] = "o:Bb:m:vqh";

const struct option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"block-file", no_argument, nullptr, 'B'},
    {"block", required_argument, nullptr, 'b'},
    {"manifest", required_argument, nullptr, 'm'},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"dev-id", required_argument, nullptr, OPT_DEV_ID},
    {"dev-name", required_argument, nullptr, OPT_DEV_NAME},
    {"oem-name", required_argument, nullptr, OPT_OEM_NAME},
    {"rom-version", required_argument, nullptr, OPT_ROM_VERSION},
    {"version-text", required_argument, nullptr, OPT_ROM_VERSION},
    {"flags", required_argument, nullptr, OPT_FLAGS},
    {"level", required_argument, nullptr, OPT_LEVEL},
    {"lc", required_argument, nullptr, OPT_LC},
    {"lp", required_argument, nullptr, OPT_LP},
    {"pb", required_argument, nullptr, OPT_PB},
    {"dict", required_argument, nullptr, OPT_DICT},
    {"open-size", no_argument, nullptr, OPT_OPEN_SIZE},
    {"end-mark", no_argument, nullptr, OPT_END_MARK},
    {"sign", required_argument, nullptr, OPT_SIGN},
    {"align-chunks", no_argument, nullptr, OPT_ALIGN_CHUNKS},
    {"no-align-chunks", no_argument, nullptr, OPT_NO_ALIGN_CHUNKS},
    {nullptr, 0, nullptr, 0},
};

bool header_text(const char* option, const char* text, size_t width, std::string* field) {
  std::string t = text;
  if (t.size() > width) {
    mkrom_error(MKROM_MSG_TEXT_TOO_LONG, option, "text", text, t.size(), width);
    return false;
  }
  *field = t;
  return true;
}

bool small_number(const char* option, const char* text, int max, int* out) {
  long long v = 0;
  if (!mkrom_parse_number(text, 0, max, &v)) {
    mkrom_error(MKROM_MSG_BAD_NUMBER, option, "value", text, 0ll, static_cast<long long>(max));
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// Options of the ROM header, remembered so that --block-file can refuse
// them: a block file has no ROM header to carry them.
struct Parse {
  MkromSettings* s;
  unsigned block_options = 0;
  const char* rom_option = nullptr;
};

bool take_rom_option(Parse* p, int c, const char* arg) {
  RomDesc* rom = &p->s->rom;
  switch (c) {
    case OPT_DEV_ID: {
      p->rom_option = "--dev-id";
      long long v = 0;
      if (!mkrom_parse_number(arg, 0, 0xFFFFFFFFll, &v)) {
        mkrom_error(MKROM_MSG_BAD_NUMBER, "--dev-id", "value", arg, 0ll, 0xFFFFFFFFll);
        return false;
      }
      rom->dev_id = static_cast<uint32_t>(v);
      return true;
    }
    case OPT_DEV_NAME:
      p->rom_option = "--dev-name";
      return header_text("--dev-name", arg, ROM_DEV_NAME_SIZE, &rom->dev_name);
    case OPT_OEM_NAME:
      p->rom_option = "--oem-name";
      return header_text("--oem-name", arg, ROM_OEM_NAME_SIZE, &rom->oem_name);
    case OPT_ROM_VERSION:
      p->rom_option = "--rom-version";
      return header_text("--rom-version", arg, ROM_VERSION_SIZE, &rom->version);
    default: {
      p->rom_option = "--flags";
      bool check_bits = false;
      if (!mkrom_parse_flags(arg, ",+|", true, &rom->flags, &check_bits)) {
        mkrom_error(MKROM_MSG_UNKNOWN_WORD, "--flags", "flags", arg, MKROM_ROM_FLAG_WORDS);
        return false;
      }
      return true;
    }
  }
}

bool take_lzma_option(LzmaOptions* lzma, int c, const char* arg) {
  switch (c) {
    case OPT_LEVEL:
      return small_number("--level", arg, 9, &lzma->level);
    case OPT_LC:
      return small_number("--lc", arg, 8, &lzma->lc);
    case OPT_LP:
      return small_number("--lp", arg, 4, &lzma->lp);
    case OPT_PB:
      return small_number("--pb", arg, 4, &lzma->pb);
    case OPT_DICT:
      if (!mkrom_parse_dict_size(arg, &lzma->dict_size)) {
        mkrom_error(MKROM_MSG_BAD_SIZE, "--dict", "value", arg);
        return false;
      }
      return true;
    case OPT_OPEN_SIZE:
      lzma->open_size = true;
      return true;
    default:
      lzma->end_mark = true;
      return true;
  }
}

bool take_option(Parse* p, int c, const char* arg) {
  MkromSettings* s = p->s;
  switch (c) {
    case 'o':
      s->output = arg;
      return true;
    case 'B':
      s->kind = MKROM_OUTPUT_BLOCK_FILE;
      return true;
    case 'b': {
      BlockDesc desc;
      if (!mkrom_parse_block_desc(arg, "--block " + std::to_string(++p->block_options), &desc)) return false;
      s->blocks.push_back(std::move(desc));
      return true;
    }
    case 'm':
      return mkrom_read_manifest(arg, &s->blocks);
    case 'v':
      s->verbose = true;
      return true;
    case OPT_ALIGN_CHUNKS:
      s->grid_align = MKROM_GRID_ON;
      return true;
    case OPT_NO_ALIGN_CHUNKS:
      s->grid_align = MKROM_GRID_OFF;
      return true;
    case 'q':
      s->quiet = true;
      return true;
    case OPT_SIGN:
      s->sign_key = arg;
      return true;
    case OPT_DEV_ID:
    case OPT_DEV_NAME:
    case OPT_OEM_NAME:
    case OPT_ROM_VERSION:
    case OPT_FLAGS:
      return take_rom_option(p, c, arg);
    case OPT_LEVEL:
    case OPT_LC:
    case OPT_LP:
    case OPT_PB:
    case OPT_DICT:
    case OPT_OPEN_SIZE:
    case OPT_END_MARK:
      return take_lzma_option(&s->lzma, c, arg);
    default:
      return false;
  }
}

// The name of the first LZMA key a block sets, or null.
const char* lzma_key(const LzmaOverrides& o) {
  if (o.level) return "level";
  if (o.lc) return "lc";
  if (o.lp) return "lp";
  if (o.pb) return "pb";
  if (o.dict_size) return "dict";
  if (o.open_size) return "open-size";
  if (o.end_mark) return "end-mark";
  return nullptr;
}

bool check_complete(const Parse& p) {
  const MkromSettings& s = *p.s;
  if (s.output.empty()) {
    mkrom_error("%s", MKROM_MSG_NO_OUTPUT);
    return false;
  }
  if (s.blocks.empty()) {
    mkrom_error("%s", MKROM_MSG_NO_BLOCKS);
    return false;
  }
  if (s.kind == MKROM_OUTPUT_BLOCK_FILE) {
    if (s.blocks.size() != 1) {
      mkrom_error(MKROM_MSG_ONE_BLOCK, s.blocks.size());
      return false;
    }
    if (p.rom_option != nullptr) {
      mkrom_error(MKROM_MSG_ROM_ONLY, p.rom_option);
      return false;
    }
  }
  // The signature's trusted comment names the file on a line of its own.
  if (!s.sign_key.empty() && s.output.find_first_of("\r\n") != std::string::npos) {
    mkrom_error(MKROM_MSG_SIGN_NAME, s.output.c_str());
    return false;
  }
  for (const BlockDesc& b : s.blocks) {
    const char* key = lzma_key(b.lzma);
    if (b.cypher != ROM_BLK_CT_CYPHER1 && key != nullptr) {
      mkrom_error(MKROM_MSG_LZMA_KEYS, b.origin.c_str(), key);
      return false;
    }
  }
  return true;
}

}  // namespace

MkromArgsResult mkrom_parse_args(int argc, char** argv, MkromSettings* settings) {
  *settings = MkromSettings{};
  Parse p{settings};
  optind = 0;  // glibc: start afresh, so the parser can run more than once
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    if (c == 'h') {
      std::fputs(MKROM_HELP_TEXT, stdout);
      return MKROM_ARGS_DONE;
    }
    if (c == OPT_VERSION) {
      std::fputs(MKROM_VERSION_TEXT, stdout);
      return MKROM_ARGS_DONE;
    }
    if (c == '?' || c == ':') {
      std::fputs(MKROM_TRY_HELP, stderr);  // getopt_long has said what was wrong
      return MKROM_ARGS_FAILED;
    }
    if (!take_option(&p, c, optarg)) {
      std::fputs(MKROM_TRY_HELP, stderr);
      return MKROM_ARGS_FAILED;
    }
  }
  if (optind < argc) {
    mkrom_error(MKROM_MSG_STRAY_WORD, argv[optind]);
    std::fputs(MKROM_TRY_HELP, stderr);
    return MKROM_ARGS_FAILED;
  }
  if (!check_complete(p)) {
    std::fputs(MKROM_TRY_HELP, stderr);
    return MKROM_ARGS_FAILED;
  }
  return MKROM_ARGS_RUN;
}
