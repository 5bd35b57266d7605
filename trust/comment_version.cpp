// SPDX-License-Identifier: Apache-2.0
#include "trust/comment_version.h"

// Adds a tab-separated version field to a comment and reads it back, where a lone, non-empty field
// counts.
std::string trust_comment_with_version(const std::string& comment, const std::string& version) {
  if (version.empty()) return comment;
  return comment + "\t" + TRUST_COMMENT_VERSION_FIELD + version;
}

bool trust_comment_version(const std::string& comment, std::string* version) {
  const std::string field = std::string("\t") + TRUST_COMMENT_VERSION_FIELD;
  // Tabs at both ends let one search also match a first or last field, and end every value.
  const std::string padded = "\t" + comment + "\t";
  const size_t at = padded.find(field);
  if (at == std::string::npos) return false;
  if (padded.find(field, at + 1) != std::string::npos) return false;
  const size_t start = at + field.size();
  *version = padded.substr(start, padded.find('\t', start) - start);
  return !version->empty();
}
