// SPDX-License-Identifier: Apache-2.0
#include "slots/slot_env.h"

#include <libuboot.h>

#include <cstdlib>
#include <cstring>

namespace {

// Wraps one libubootenv context that goes from initialization through reading the configuration to
// opening the environment; get and store do their work only once open has succeeded. When open or
// store fails, the caller gets one line of text, with the library's negative result turned into an
// errno message. The destructor undoes just the steps that were reached.
std::string failed(const char* what, int result) {
  return std::string(what) + " (" + std::strerror(result < 0 ? -result : result) + ")";
}

}  // namespace

SlotEnv::~SlotEnv() {
  if (ctx_ == nullptr) return;
  if (opened_) libuboot_close(ctx_);
  libuboot_exit(ctx_);
}

bool SlotEnv::open(const char* config, std::string* why) {
  // A context left by an earlier failed call is used again, so a retry does not leak it.
  if (ctx_ == nullptr && libuboot_initialize(&ctx_, nullptr) < 0) {
    ctx_ = nullptr;
    *why = "cannot start libubootenv";
    return false;
  }
  int result = libuboot_read_config(ctx_, config);
  if (result < 0) {
    *why = failed("its configuration cannot be read", result);
    return false;
  }
  result = libuboot_open(ctx_);
  if (result < 0) {
    // libubootenv falls back to its built-in defaults here, which are not
    // what the board's boot loader holds: nothing is written over them.
    *why = failed("no valid environment in it", result);
    return false;
  }
  opened_ = true;
  return true;
}

std::string SlotEnv::get(const char* name) const {
  if (!opened_) return {};
  char* value = libuboot_get_env(ctx_, name);
  if (value == nullptr) return {};
  std::string copy(value);
  // The library hands over an allocated string, so it is freed here once copied.
  std::free(value);
  return copy;
}

bool SlotEnv::store(const std::vector<SlotVar>& vars, std::string* why) {
  if (!opened_) {
    *why = "the environment was not read";
    return false;
  }
  for (const SlotVar& v : vars) {
    // This changes only the context's memory. After a failure partway, the variables already set
    // stay there unwritten, and a later store would write them too.
    const int result = libuboot_set_env(ctx_, v.name.c_str(), v.value.empty() ? nullptr : v.value.c_str());
    if (result < 0) {
      *why = failed(("cannot set " + v.name).c_str(), result);
      return false;
    }
  }
  const int result = libuboot_env_store(ctx_);
  if (result < 0) {
    *why = failed("cannot write it", result);
    return false;
  }
  return true;
}

std::string slot_version_var(char slot) { return std::string(SLOT_VAR_VERSION_PREFIX) + slot; }
