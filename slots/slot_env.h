// SPDX-License-Identifier: Apache-2.0
// U-Boot's environment, through libubootenv: where the boot loader learns
// which slot to boot and whether it is on trial, and where burnkit keeps
// what each slot holds. Every change goes out in one store, which
// libubootenv makes atomic on a redundant environment (it writes the copy
// that is not current, with a higher flag, and the boot loader takes the
// valid copy with the higher flag): a power cut leaves either the old
// environment or the new one.
#pragma once

#include <string>
#include <vector>

struct uboot_ctx;

inline constexpr const char* SLOT_ENV_CONFIG_DEFAULT_PATH = "/etc/fw_env.config";

// The variables of the boot loader's side.
inline constexpr const char* SLOT_VAR_SLOT = "burnkit_slot";         // a or b: the slot the next boot starts
inline constexpr const char* SLOT_VAR_TRIAL = "upgrade_available";   // 1: the next boots count (bootcount)
inline constexpr const char* SLOT_VAR_BOOTCOUNT = "bootcount";
inline constexpr const char* SLOT_VAR_BOOTLIMIT = "bootlimit";
inline constexpr const char* SLOT_VAR_VERSION_PREFIX = "burnkit_version_";  // + a or b

// One variable to set; an empty value removes it.
struct SlotVar {
  std::string name;
  std::string value;
};

// Holds libubootenv's context with the environment read.
class SlotEnv {
 public:
  SlotEnv() = default;
  SlotEnv(const SlotEnv&) = delete;
  SlotEnv& operator=(const SlotEnv&) = delete;
  ~SlotEnv();

  // Reads the configuration and the environment it names. False with why
  // (one line) when either cannot be read: an environment that the boot
  // loader would not accept is not one to change.
  bool open(const char* config, std::string* why);
  // The variable's value; empty when it is not set.
  std::string get(const char* name) const;
  // Sets every variable and stores the environment once. False with why.
  bool store(const std::vector<SlotVar>& vars, std::string* why);

 private:
  uboot_ctx* ctx_ = nullptr;
  bool opened_ = false;
};

// The variable that holds slot's installed version.
std::string slot_version_var(char slot);
