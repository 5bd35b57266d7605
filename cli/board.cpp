// SPDX-License-Identifier: Apache-2.0
#include "cli/board.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <string>
#include <string_view>

#include "cli/args.h"
#include "cli/texts.h"
#include "common/number.h"
#include "common/report.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "format/format.h"

namespace {

// A board file is one short line; anything longer is not one.
constexpr size_t kBoardFileMax = 256;

bool blank(char c) { return c == ' ' || c == '\t'; }

// A dev id as the ROM header holds it, written in decimal.
bool read_id(std::string_view text, int32_t* id) {
  // The sign is taken off first, so what is left must be digits alone and a second sign is
  // refused.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  uint64_t value = 0;
  size_t used = 0;
  // Both spellings of a 32-bit id are taken: 4294967295 and -1 store the same int32_t, and a
  // negative one may go down to -2147483648.
  const uint64_t max = negative ? uint64_t(INT32_MAX) + 1 : uint64_t(UINT32_MAX);
  // The digits must use up the whole text, so "12x" is refused rather than read as 12.
  if (bk_read_digits(text, false, max, &value, &used) != BkDigits::kRead || used != text.size()) return false;
  *id = static_cast<int32_t>(negative ? -int64_t(value) : int64_t(value));
  return true;
}

}  // namespace

// Cuts the text into name and id by narrowing views of it. On false, name and has_id may already
// be overwritten, but known is set last, after every check has passed.
bool cli_parse_board(const char* text, RunBoard* board, const char** why) {
  std::string_view line(text);
  // One line end is dropped; a second one, or text after it, is refused below. A carriage return
  // is no blank here, so "evk\r\n" fails as not printable.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (line.find('\n') != std::string_view::npos) {
    *why = CLI_BOARD_MORE_THAN_A_LINE;
    return false;
  }
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  // With "evk 7", end stops at 3, name is "evk" and rest becomes "7". A third word stays in rest
  // and makes the id unreadable.
  size_t end = 0;
  while (end < line.size() && !blank(line[end])) ++end;
  const std::string_view name = line.substr(0, end);
  std::string_view rest = line.substr(end);
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  if (name.empty()) {
    *why = CLI_BOARD_EMPTY;
    return false;
  }
  // The ROM header's dev name is 16 bytes, so no longer name can match.
  if (name.size() > ROM_DEV_NAME_SIZE) {
    *why = CLI_BOARD_NAME_TOO_LONG;
    return false;
  }
  for (char c : name) {
    // The cast matters: isprint is undefined for a negative char other than EOF, which bytes above
    // 127 can be.
    if (!std::isprint(static_cast<unsigned char>(c))) {
      *why = CLI_BOARD_NOT_PRINTABLE;
      return false;
    }
  }
  board->name.assign(name);
  board->has_id = !rest.empty();
  if (board->has_id && !read_id(rest, &board->id)) {
    *why = CLI_BOARD_BAD_ID;
    return false;
  }
  board->known = true;
  return true;
}

int cli_read_board(RunSettings* s) {
  // Starting from a fresh board lets the return for an absent default file leave no earlier values
  // behind.
  s->board = RunBoard{};
  const char* why = nullptr;
  if (s->board_argument != nullptr) {
    if (!cli_parse_board(s->board_argument, &s->board, &why)) cli_usage_error(CLI_MSG_BAD_BOARD, s->board_argument, why);
    s->board.source = "--board";
    return BK_OK;
  }
  const char* path = s->board_file != nullptr ? s->board_file : CLI_BOARD_FILE;
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // No board file: this device does not say which board it is. One that
    // --board-file names must be there: it was asked for.
    if (errno == ENOENT && s->board_file == nullptr) return BK_OK;
    bk_report(CLI_MSG_BOARD_FILE_FAILED, path);
    return BK_FAILED;
  }
  char text[kBoardFileMax + 1];
  size_t have = 0;
  for (;;) {
    // A read may return less than asked, so each one appends at have, leaving one byte for the
    // terminator.
    const ssize_t n = ::read(fd.get(), text + have, sizeof text - 1 - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bk_report(CLI_MSG_BOARD_FILE_FAILED, path);
      return BK_FAILED;
    }
    if (n == 0 || have + size_t(n) == sizeof text - 1) {
      have += size_t(n);
      break;
    }
    have += size_t(n);
  }
  text[have] = '\0';
  // A full buffer cannot show whether more follows, so 255 bytes is the longest file accepted.
  if (have == kBoardFileMax) {
    bk_report(CLI_MSG_BAD_BOARD_FILE, path, CLI_BOARD_MORE_THAN_A_LINE);
    return BK_FAILED;
  }
  // The parser takes a C string and would stop at an embedded NUL, ignoring whatever follows it.
  if (std::string_view(text, have).find('\0') != std::string_view::npos) {
    bk_report(CLI_MSG_BAD_BOARD_FILE, path, CLI_BOARD_NOT_PRINTABLE);
    return BK_FAILED;
  }
  if (!cli_parse_board(text, &s->board, &why)) {
    bk_report(CLI_MSG_BAD_BOARD_FILE, path, why);
    return BK_FAILED;
  }
  s->board.source = path;
  return BK_OK;
}
