// SPDX-License-Identifier: Apache-2.0
#include "tests/support/emu_ubi.h"

#include <cerrno>

#include "flash/ubi/ubi_platform.h"

namespace {

struct EmuUbiState {
  std::map<int, int> attached;
  int query_errno = 0;
};

EmuUbiState& state() {
  static EmuUbiState s;
  return s;
}

}  // namespace

std::map<int, int>& emu_ubi_attached() { return state().attached; }
int& emu_ubi_query_errno() { return state().query_errno; }

void emu_ubi_reset() { state() = EmuUbiState{}; }

int ubi_platform_attached_device(int mtd_number) {
  const EmuUbiState& s = state();
  if (s.query_errno != 0) {
    errno = s.query_errno;
    return -1;
  }
  const auto it = s.attached.find(mtd_number);
  if (it == s.attached.end()) {
    errno = ENOENT;
    return -1;
  }
  return it->second;
}
