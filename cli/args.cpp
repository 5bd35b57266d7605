// SPDX-License-Identifier: Apache-2.0
#include "cli/args.h"

#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cli/options.h"
#include "cli/texts.h"
#include "cli/url_options.h"
#include "cli/url_texts.h"
#include "common/number.h"
#include "common/report.h"
#include "format/format.h"
#include "format/vocab.h"

namespace {

// The word lists are read from a working copy of this size, terminator
// included; a longer argument is refused rather than cut.
constexpr size_t kWordListCopy = 256;

// getopt_long's two tables, filled from CLI_OPTIONS.
struct GetoptTables {
  char short_options[2 * CLI_OPTION_MAX + 2];  // the leading '-', then a letter and a colon each
  struct option long_options[CLI_OPTION_MAX + 1];
};

void fill_getopt_tables(GetoptTables* t) {
  char* s = t->short_options;
  // The leading '-' makes getopt_long hand every word that is not an option
  // back in its place (as 1) instead of moving it behind the options, and
  // makes it read the command line the same way whatever POSIXLY_CORRECT
  // says: that variable would otherwise stop the reading at the first such
  // word and leave every option after it, a --pubkey among them, unread.
  *s++ = '-';
  size_t n = 0;
  for (size_t i = 0; i < CLI_OPTION_COUNT; ++i) {
    const CliOption& o = CLI_OPTIONS[i];
    const int has_arg = o.argument != nullptr ? required_argument : no_argument;
    t->long_options[n++] = {o.long_name, has_arg, nullptr, o.value};
    if (cli_option_has_short(o)) {
      *s++ = static_cast<char>(o.value);
      if (o.argument != nullptr) *s++ = ':';
    }
  }
  *s = '\0';
  t->long_options[n] = {nullptr, 0, nullptr, 0};
}

// The long-only options of the table other than --help and --version are
// our own: each asks for a check or a behaviour that the run must not
// silently go without. A word that names one of them (exactly, with "=value", or as
// the prefix getopt_long would take) but was not read as that option
// (another option's argument, a word after "--") refuses the command line.
const char* own_option_named(const char* word) {
  if (word == nullptr || std::strncmp(word, "--", 2) != 0) return nullptr;
  const char* name = word + 2;
  const size_t length = std::strcspn(name, "=");
  if (length == 0) return nullptr;
  for (size_t i = 0; i < CLI_OPTION_COUNT; ++i) {
    const CliOption& o = CLI_OPTIONS[i];
    const bool own = !cli_option_has_short(o) && o.value != CLI_OPT_HELP && o.value != CLI_OPT_VERSION;
    if (own && std::strncmp(o.long_name, name, length) == 0) return o.long_name;
  }
  return nullptr;
}

// Ends the run when word names one of our options; where tells what the
// word was read as instead.
void refuse_unread_option(const char* word, const char* where) {
  if (const char* name = own_option_named(word)) cli_usage_error(CLI_MSG_OPTION_NOT_READ, word, name, where);
}

// A word that none of its table's rows takes refuses the command line.
void word_or_exit(const void* row, const char* message, const char* word) {
  if (row == nullptr) cli_usage_error(message, word);
}

// Calls take(word) for each comma-separated word; returns false at the
// first word that take() refuses, or when the argument does not fit the
// working copy. An empty word is handed to take() like any other.
template <typename Take>
bool for_each_word(const char* argument, Take take) {
  char copy[kWordListCopy];
  if (std::strlen(argument) >= sizeof copy) return false;
  std::strcpy(copy, argument);
  if (copy[0] == '\0') return true;  // an empty argument holds no words
  char* word = copy;
  for (;;) {
    char* comma = std::strchr(word, ',');
    if (comma) *comma = '\0';
    if (!take(word)) return false;
    if (!comma) break;
    word = comma + 1;
    if (*word == '\0') break;  // a comma at the very end adds no word
  }
  return true;
}


}  // namespace

// __DATE__ already pads a single-digit day with a blank, as the stamp wants.
const char* cli_build_stamp() { return "[" __DATE__ " " __TIME__ "]"; }

bool cli_parse_flags(const char* argument, RunSettings* s) {
  s->option_flags = 0;
  return for_each_word(argument, [s](const char* w) {
    if (std::strcmp(w, "force") == 0) {
      s->option_flags |= ROM_FLAG_FORCE;
    } else if (std::strcmp(w, "tool") == 0) {
      s->option_flags |= ROM_FLAG_TOOL;
    } else if (std::strcmp(w, "crc") == 0) {
      s->option_flags = (s->option_flags & ~int32_t(ROM_FLAG_CHECK_MASK)) | ROM_FLAG_CRC;
    } else if (std::strcmp(w, "checksum") == 0) {
      s->option_flags = (s->option_flags & ~int32_t(ROM_FLAG_CHECK_MASK)) | ROM_FLAG_CHECKSUM;
    } else {
      return false;
    }
    return true;
  });
}

bool cli_parse_align(const char* argument, RunSettings* s) {
  return for_each_word(argument, [s](const char* w) {
    if (std::strcmp(w, "block-align") == 0) {
      s->block_align = true;
    } else if (std::strcmp(w, "page-align") == 0) {
      s->block_align = false;
    } else if (std::strncmp(w, "pad=0x", 6) == 0 && bk_hex_digit(w[6]) >= 0) {
      int v = bk_hex_digit(w[6]);
      if (bk_hex_digit(w[7]) >= 0) v = v * 16 + bk_hex_digit(w[7]);
      s->pad_byte = v;
    } else {
      return false;
    }
    return true;
  });
}

namespace {

// A block id as -o takes it: an optional sign and decimal digits within 32
// bits, blanks around it allowed, nothing else ("2junk" is no id 2).
bool select_word(const char* begin, const char* end, int32_t* out) {
  while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const std::string_view digits(p, size_t(end - p));
  const uint64_t max = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(INT32_MAX);
  uint64_t value = 0;
  size_t used = 0;
  if (bk_read_digits(digits, false, max, &value, &used) != BkDigits::kRead || used != digits.size()) return false;
  *out = static_cast<int32_t>(negative ? -int64_t(value) : int64_t(value));
  return true;
}

}  // namespace

// A selection that cannot be honoured as written is refused, rather than
// read as something else: an empty list would install every block, "2junk"
// block 2, and ids past the 32nd would be dropped.
bool cli_parse_select(const char* argument, RunSettings* s) {
  s->select_count = 0;
  const char* p = argument;
  const char* end = argument + std::strlen(argument);
  if (p == end) {
    bk_report("%s", CLI_MSG_SELECT_EMPTY);
    return false;
  }
  while (p < end) {
    const char* comma = std::strchr(p, ',');
    const char* word_end = comma != nullptr ? comma : end;
    if (s->select_count == RUN_SELECT_MAX) {
      bk_report(CLI_MSG_SELECT_TOO_MANY, RUN_SELECT_MAX);
      return false;
    }
    if (!select_word(p, word_end, &s->select_ids[s->select_count])) {
      bk_report(CLI_MSG_SELECT_NOT_AN_ID, static_cast<int>(word_end - p), p);
      return false;
    }
    s->select_count += 1;
    if (comma == nullptr) break;
    p = comma + 1;  // a comma at the very end adds no id
  }
  return true;
}

void cli_usage_exit() {
  std::printf("%s\n%s\n", CLI_VERSION_LINE, cli_build_stamp());
  for (size_t i = 0; i < CLI_OPTION_COUNT; ++i) {
    if (CLI_OPTIONS[i].fixed_line != nullptr) std::printf("%s\n", CLI_OPTIONS[i].fixed_line);
  }
  std::printf("\n");
  for (const char* line : CLI_USAGE_LINES) std::printf("%s\n", line);
  for (size_t i = 0; i < CLI_OPTION_COUNT; ++i) {
    const CliOption& o = CLI_OPTIONS[i];
    if (o.fixed_line != nullptr) continue;
    char short_form[3] = "";
    if (cli_option_has_short(o)) std::snprintf(short_form, sizeof short_form, "-%c", o.value);
    char long_form[48];
    std::snprintf(long_form, sizeof long_form, "--%s%s%s", o.long_name, o.argument ? "=" : "",
                  o.argument ? o.argument : "");
    // The columns of the fixed lines; a longer name still keeps a blank.
    std::printf("%-6s%-17s %s\n", short_form, long_form, o.help);
  }
  std::printf("%s\n", CLI_SEE_MANUAL_LINE);
  std::fflush(stdout);
  std::exit(CLI_EXIT_OK);
}

void cli_usage_error(const char* format, ...) {
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    bk_vreport(format, args);
    va_end(args);
  }
  bk_report(CLI_MSG_TRY_HELP);
  std::exit(CLI_EXIT_USAGE);
}

void cli_version_exit() {
  std::printf("%s\n%s\n%s\n", CLI_VERSION_LINE, cli_build_stamp(), CLI_COPYRIGHT_LINE);
  std::fflush(stdout);
  std::exit(CLI_EXIT_OK);
}

namespace {

// The switches: each option sets one setting, read by the modes. -q sets
// two and has its own case.
struct SwitchOption {
  int value;
  bool RunSettings::*setting;
};
constexpr SwitchOption kSwitches[] = {
    {'V', &RunSettings::verbose},
    {'s', &RunSettings::skip_bad},
    {'r', &RunSettings::reboot},
    {'h', &RunSettings::background},
    {'k', &RunSettings::kill_others},
    {'m', &RunSettings::simulate},
    {'z', &RunSettings::discard},
    {'g', &RunSettings::with_header},
    {CLI_OPT_READBACK, &RunSettings::readback},
    {CLI_OPT_MARKBAD, &RunSettings::mark_bad},
    {CLI_OPT_CHANGED_ONLY, &RunSettings::changed_only},
    {CLI_OPT_PROGRESS, &RunSettings::progress},
    {CLI_OPT_JSON, &RunSettings::json},
    {CLI_OPT_ANY_BOARD, &RunSettings::any_board},
    {CLI_OPT_ALLOW_DOWNGRADE, &RunSettings::allow_downgrade},
    {CLI_OPT_ALLOW_UNSIGNED, &RunSettings::allow_unsigned},
};

bool take_switch(int c, RunSettings* s) {
  for (const SwitchOption& o : kSwitches) {
    if (o.value == c) {
      s->*o.setting = true;
      return true;
    }
  }
  if (c != 'q') return false;
  s->kill_others = true;
  s->reboot = true;
  return true;
}

// The options that choose the mode; the last one given decides it and the
// image.
bool take_mode(int c, RunSettings* s) {
  switch (c) {
    case 'e': s->mode = RUN_MODE_EXECUTE; break;
    case 'i': s->mode = RUN_MODE_SHOW_INFO; s->all_info = true; break;
    case 'I': s->mode = RUN_MODE_SHOW_INFO; s->all_info = false; break;
    case 'x': s->mode = RUN_MODE_EXTRACT; break;  // all_info as it was
    case CLI_OPT_CHECK: s->mode = RUN_MODE_CHECK; break;
    // The boot loader's side takes no image.
    case CLI_OPT_SLOT_STATUS: s->mode = RUN_MODE_SLOT_STATUS; return true;
    case CLI_OPT_MARK_GOOD: s->mode = RUN_MODE_MARK_GOOD; return true;
    case CLI_OPT_ROLLBACK: s->mode = RUN_MODE_ROLLBACK; return true;
    default: return false;
  }
  s->image_path = optarg;
  return true;
}

// a, b, or with inactive 'i' for --slot inactive; anything else refuses the
// command line.
char slot_word(const char* word, const char* option, bool inactive) {
  if (std::strcmp(word, "a") == 0 || std::strcmp(word, "b") == 0) return word[0];
  if (inactive && std::strcmp(word, "inactive") == 0) return 'i';
  cli_usage_error(CLI_MSG_SLOT_WORD, option, word, inactive ? "a, b or inactive" : "a or b");
}

// The word lists of -f and -a, read after every option.
struct KeptLists {
  const char* flags = nullptr;
  const char* align = nullptr;
};

// getopt_long has printed its diagnostic on standard error: the pointer to
// --help goes there too, so that both lines of the refusal are in the same
// place (a script that keeps standard output for a listing gets neither).
[[noreturn]] void refuse_after_getopt() {
  std::fflush(stdout);
  std::fputs(CLI_MSG_TRY_HELP, stderr);
  std::fflush(stderr);
  std::exit(CLI_EXIT_USAGE);
}

// Every option that is neither a mode nor a switch.
void take_option(int c, RunSettings* s, KeptLists* kept) {
  switch (c) {
    case 1:
      refuse_unread_option(optarg, "a word that is not an option");
      s->more_images.push_back(optarg);
      break;
    case CLI_OPT_HELP: cli_usage_exit();
    case CLI_OPT_VERSION: cli_version_exit();
    case 'f': kept->flags = optarg; break;
    case 'a': kept->align = optarg; break;
    // -t, -p and -d are taken for the scripts that pass them, and a word
    // outside their table refuses the command line, but no mode reads
    // what they name.
    case 't': word_or_exit(format_block_type_named(optarg, RomWordsOf::kBurnkit), CLI_MSG_UNKNOWN_TYPE, optarg); break;
    case 'p': word_or_exit(format_cypher_type_named(optarg, RomWordsOf::kBurnkit), CLI_MSG_UNKNOWN_CYPHER, optarg); break;
    case 'd': word_or_exit(format_data_type_named(optarg), CLI_MSG_UNKNOWN_DATA_TYPE, optarg); break;
    // -y, -v and -b are taken, with any argument, for the same scripts;
    // nothing reads them (verification is always on).
    case 'y':
    case 'v':
    case 'b': break;
    case 'o':
      if (!cli_parse_select(optarg, s)) cli_usage_error(nullptr);  // after its own line
      break;
    case CLI_OPT_GEOMETRY:
      // Read and checked by cli_use_geometry, before anything runs.
      if (s->geometry_count < RUN_GEOMETRY_MAX) s->geometry[s->geometry_count] = optarg;
      s->geometry_count += 1;
      break;
    // The signature check.
    case CLI_OPT_PUBKEY: s->public_key_path = optarg; break;
    case CLI_OPT_SIGNATURE: s->signature_path = optarg; break;
    case CLI_OPT_DIRECTORY: s->extract_dir = optarg; break;
    // Read by cli_read_board once the command line is complete.
    case CLI_OPT_BOARD: s->board_argument = optarg; break;
    case CLI_OPT_BOARD_FILE: s->board_file = optarg; break;
    case CLI_OPT_SLOTS: s->slot_table_path = optarg; break;
    case CLI_OPT_ENV_CONFIG: s->env_config_path = optarg; break;
    case CLI_OPT_SLOT: s->install_slot = slot_word(optarg, "--slot", true); break;
    case CLI_OPT_BOOTED_SLOT: s->booted_slot = slot_word(optarg, "--booted-slot", false); break;
    case CLI_OPT_CACERT: s->cacert_path = optarg; break;
    case CLI_OPT_MAX_DOWNLOAD:
      if (!cli_parse_size(optarg, &s->max_download)) cli_usage_error(CLI_MSG_BAD_SIZE, "--max-download", optarg);
      break;
    default: refuse_after_getopt();
  }
}

// An option's argument that names one of our options refuses the command
// line (see own_option_named); the line says which option took it.
void refuse_option_as_argument(const GetoptTables& tables, int c, int long_index) {
  char where[64];
  if (long_index >= 0) {
    std::snprintf(where, sizeof where, "the argument of --%s", tables.long_options[long_index].name);
  } else {
    std::snprintf(where, sizeof where, "the argument of -%c", c);
  }
  refuse_unread_option(optarg, where);
}

// A word that is no option is a further image, which only --check takes:
// ignored, it would turn `burnkit --check *.rom` into a check of the first
// image alone. Several images are only read: what acts on the device once
// per run has no single image to act for.
void check_more_images(const RunSettings& s) {
  if (s.more_images.empty()) return;
  if (s.mode != RUN_MODE_CHECK) cli_usage_error(CLI_MSG_SECOND_IMAGE, s.more_images.front());
  if (s.signature_path != nullptr) cli_usage_error(CLI_MSG_SIGNATURE_OF_SEVERAL);
  const struct {
    bool set;
    const char* name;
  } acting[] = {{s.background, "-h"}, {s.kill_others, "-k (or -q)"}, {s.reboot, "-r"}};
  for (const auto& a : acting) {
    if (a.set) cli_usage_error(CLI_MSG_SEVERAL_ACT, a.name);
  }
}

// The modes as a set, for the options that only some of them read.
enum ModeSet : unsigned {
  MODES_INFO = 1u << 0,
  MODES_EXTRACT = 1u << 1,
  MODES_EXECUTE = 1u << 2,
  MODES_CHECK = 1u << 3,
};

unsigned mode_bit(const RunSettings& s) {
  switch (s.mode) {
    case RUN_MODE_EXECUTE: return MODES_EXECUTE;
    case RUN_MODE_EXTRACT: return MODES_EXTRACT;
    case RUN_MODE_CHECK: return MODES_CHECK;
    default: return MODES_INFO;
  }
}

const char* mode_name(const RunSettings& s) {
  switch (s.mode) {
    case RUN_MODE_EXECUTE: return "-e (execute)";
    case RUN_MODE_EXTRACT: return "-x (extract)";
    case RUN_MODE_CHECK: return "--check";
    default: return s.all_info ? "-i (all info)" : "-I (info)";
  }
}

// An option that the mode never reads refuses the command line, naming the
// mode: --progress with -i, or -o with --check, would be taken for having
// done something. -t, -p, -d, -y, -v and -b stay accepted everywhere: they
// are the scripts' old words, read by no mode at all.
void refuse_options_of_other_modes(const KeptLists& kept, const RunSettings& s) {
  // The slot commands have rules of their own (check_slot_options).
  if (s.mode == RUN_MODE_SLOT_STATUS || s.mode == RUN_MODE_MARK_GOOD || s.mode == RUN_MODE_ROLLBACK) return;
  const struct {
    bool given;
    const char* name;
    unsigned modes;
    const char* for_what;
  } options[] = {
      {kept.flags != nullptr, "-f", MODES_INFO | MODES_EXTRACT | MODES_EXECUTE, "-I, -i, -x and -e"},
      {s.select_count > 0, "-o", MODES_EXECUTE, "-e"},
      {kept.align != nullptr, "-a", MODES_EXECUTE, "-e"},
      {s.skip_bad, "-s", MODES_EXECUTE, "-e"},
      {s.simulate, "-m", MODES_EXECUTE, "-e"},
      {s.discard, "-z", MODES_EXECUTE, "-e"},
      {s.geometry_count > 0, "--geometry", MODES_EXECUTE, "-e -m"},
      {s.readback, "--readback", MODES_EXECUTE, "-e"},
      {s.mark_bad, "--markbad", MODES_EXECUTE, "-e"},
      {s.changed_only, "--changed-only", MODES_EXECUTE, "-e"},
      {s.progress, "--progress", MODES_EXECUTE, "-e"},
      {s.with_header, "-g", MODES_EXTRACT, "-x"},
      {s.board_argument != nullptr, "--board", MODES_EXECUTE, "-e"},
      {s.board_file != nullptr, "--board-file", MODES_EXECUTE, "-e"},
      {s.any_board, "--any-board", MODES_EXECUTE, "-e"},
  };
  for (const auto& o : options) {
    if (o.given && (o.modes & mode_bit(s)) == 0) cli_usage_error(CLI_MSG_OPTION_NOT_FOR_MODE, o.name, mode_name(s), o.for_what);
  }
}

bool slot_command(const RunSettings& s) {
  return s.mode == RUN_MODE_SLOT_STATUS || s.mode == RUN_MODE_MARK_GOOD || s.mode == RUN_MODE_ROLLBACK;
}

const char* slot_command_name(const RunSettings& s) {
  return s.mode == RUN_MODE_SLOT_STATUS ? "--slot-status" : s.mode == RUN_MODE_MARK_GOOD ? "--mark-good" : "--rollback";
}

// The options of A/B updates, against each other and the mode.
void check_slot_options(const RunSettings& s) {
  const bool slot_install = s.mode == RUN_MODE_EXECUTE && s.install_slot != 0;
  if (s.install_slot != 0 && !slot_install) cli_usage_error(CLI_MSG_SLOT_NEEDS_EXECUTE, "--slot");
  if (s.allow_downgrade && !slot_install) cli_usage_error(CLI_MSG_SLOT_NEEDS_EXECUTE, "--allow-downgrade");
  if (s.allow_unsigned && !slot_install) cli_usage_error(CLI_MSG_SLOT_NEEDS_EXECUTE, "--allow-unsigned");
  if (slot_install) {
    if (s.select_count > 0) cli_usage_error(CLI_MSG_SLOT_WITH, "-o");
    if (s.discard) cli_usage_error(CLI_MSG_SLOT_WITH, "-z");
    // A dry run's slot is its simulation files: the environment it selects
    // it in must be one the user named, never the machine's own.
    if (s.simulate && s.env_config_path == nullptr) cli_usage_error("%s", CLI_MSG_SLOT_DRY_RUN_ENV);
    if (s.booted_slot != 0 && !s.simulate) cli_usage_error("%s", CLI_MSG_BOOTED_SLOT_REAL);
  }
  if (slot_command(s)) {
    if (s.booted_slot != 0 && s.env_config_path == nullptr) cli_usage_error("%s", CLI_MSG_BOOTED_SLOT_REAL);
    if (s.json && s.mode != RUN_MODE_SLOT_STATUS) cli_usage_error(CLI_MSG_JSON_SLOT_MODE, slot_command_name(s));
    const struct {
      bool set;
      const char* name;
    } acting[] = {{s.background, "-h"},
                  {s.kill_others, "-k (or -q)"},
                  {s.reboot, "-r"},
                  // --slot-status reads described partitions in a dry run.
                  {s.simulate && s.mode != RUN_MODE_SLOT_STATUS, "-m"}};
    for (const auto& a : acting) {
      if (a.set) cli_usage_error(CLI_MSG_SLOT_MODE_ACTS, a.name, slot_command_name(s));
    }
  }
  if (s.booted_slot != 0 && !slot_install && !slot_command(s)) cli_usage_error(CLI_MSG_SLOT_NEEDS_EXECUTE, "--booted-slot");
}

// What can only be judged once every option is read: the word lists (-f
// before -a), the image, and the options that do not go together.
void check_complete(const KeptLists& kept, RunSettings* s) {
  if (kept.flags && !cli_parse_flags(kept.flags, s)) cli_usage_error(CLI_MSG_UNKNOWN_FLAGS, kept.flags);
  if (kept.align && !cli_parse_align(kept.align, s)) cli_usage_error(CLI_MSG_UNKNOWN_ALIGN, kept.align);
  if (s->image_path == nullptr && !slot_command(*s)) cli_usage_error(CLI_MSG_NO_IMAGE);
  if (slot_command(*s) && s->image_path != nullptr) {
    cli_usage_error(CLI_MSG_SLOT_COMMAND_IMAGE, slot_command_name(*s), s->image_path);
  }
  check_more_images(*s);
  check_slot_options(*s);
  if (s->extract_dir != nullptr && s->mode != RUN_MODE_EXTRACT) cli_usage_error(CLI_MSG_DIRECTORY_WITHOUT_EXTRACT);
  // Both would write to standard output, where a program reads either.
  if (s->progress && s->json) cli_usage_error(CLI_MSG_PROGRESS_WITH_JSON);
  if (s->json && s->mode == RUN_MODE_CHECK) cli_usage_error(CLI_MSG_JSON_WITH_CHECK);
  refuse_options_of_other_modes(kept, *s);
  cli_check_url_options(*s);
}

}  // namespace

int cli_parse_args(int argc, char** argv, RunSettings* s) {
  *s = RunSettings{};
  KeptLists kept;
  GetoptTables tables;
  fill_getopt_tables(&tables);

  optind = 0;  // a full restart of getopt, so the parser can run more than once
  int c;
  int long_index = -1;
  while ((c = getopt_long(argc, argv, tables.short_options, tables.long_options, &long_index)) != -1) {
    if (c != 1 && optarg != nullptr) refuse_option_as_argument(tables, c, long_index);
    long_index = -1;
    if (!take_mode(c, s) && !take_switch(c, s)) take_option(c, s, &kept);
  }
  // What follows "--" is never read as an option: further images.
  for (int i = optind; i < argc; ++i) {
    refuse_unread_option(argv[i], "a word after --");
    s->more_images.push_back(argv[i]);
  }
  check_complete(kept, s);
  return 0;
}
