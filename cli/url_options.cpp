// SPDX-License-Identifier: Apache-2.0
#include "cli/url_options.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/url_texts.h"

bool cli_names_url(const char* text) {
  return text != nullptr && (::strncasecmp(text, "http://", 7) == 0 || ::strncasecmp(text, "https://", 8) == 0);
}

bool cli_parse_size(const char* text, uint64_t* out) {
  uint64_t value = 0;
  const char* p = text;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    const uint64_t digit = uint64_t(*p - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  unsigned shift = 0;
  switch (*p) {
    case '\0': break;
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    default: return false;
  }
  if (*p != '\0') {
    ++p;
    if (std::strcmp(p, "iB") == 0 || std::strcmp(p, "B") == 0) p += std::strlen(p);
    if (*p != '\0') return false;
  }
  if (shift != 0 && value > (UINT64_MAX >> shift)) return false;
  *out = value << shift;
  return true;
}

void cli_check_url_options(const RunSettings& s) {
  if (!cli_names_url(s.image_path)) {
    if (s.cacert_path != nullptr) cli_usage_error(CLI_MSG_URL_OPTION_ONLY, "--cacert");
    if (s.max_download != UINT64_MAX) cli_usage_error(CLI_MSG_URL_OPTION_ONLY, "--max-download");
    return;
  }
  if (!cli_url_available()) cli_usage_error("%s", CLI_MSG_URL_NOT_BUILT);
  if (s.mode != RUN_MODE_EXECUTE) cli_usage_error("%s", CLI_MSG_URL_EXECUTE_ONLY);
  // Nothing unsigned is fetched onto flash: without a key there is no
  // chunk list to trust, and so nothing to check a fetched byte against.
  if (s.public_key_path == nullptr) cli_usage_error("%s", CLI_MSG_URL_NEEDS_KEY);
  if (s.background) cli_usage_error("%s", CLI_MSG_URL_BACKGROUND);
  // A slot's partitions come from its table, which this run does not read.
  if (s.install_slot != 0) cli_usage_error("%s", CLI_MSG_URL_SLOT);
}
