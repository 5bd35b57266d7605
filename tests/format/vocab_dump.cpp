// SPDX-License-Identifier: Apache-2.0
// Prints the vocabulary tables, one row a line, for the check of their
// Python mirrors (testbed/host/check_vocab.py):
//   cypher <value> <name> <stored form>
//   type <value> <name> <role>
#include <cstdio>

#include "format/vocab.h"

namespace {

const char* stored_name(RomStoredForm stored) {
  switch (stored) {
    case ROM_STORED_AS_IS: return "as-is";
    case ROM_STORED_UNDECODED: return "undecoded";
    case ROM_STORED_LZMA: return "lzma";
    case ROM_STORED_CYPHER3: return "cypher3";
    case ROM_STORED_CYPHER4: return "cypher4";
  }
  return "?";
}

const char* role_name(RomBlockRole role) {
  switch (role) {
    case ROM_ROLE_FLASH: return "flash";
    case ROM_ROLE_PASSED_OVER: return "passed-over";
    case ROM_ROLE_REFUSED: return "refused";
  }
  return "?";
}

}  // namespace

int main() {
  for (size_t i = 0; i < ROM_CYPHER_TYPE_COUNT; ++i) {
    const RomCypherInfo& c = ROM_CYPHER_TYPES[i];
    std::printf("cypher %u %s %s\n", c.value, c.name, stored_name(c.stored));
  }
  for (size_t i = 0; i < ROM_BLOCK_TYPE_COUNT; ++i) {
    const RomBlockTypeInfo& t = ROM_BLOCK_TYPES[i];
    std::printf("type %u %s %s\n", t.value, t.name, role_name(t.role));
  }
  return 0;
}
