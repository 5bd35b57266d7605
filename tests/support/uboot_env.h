// SPDX-License-Identifier: Apache-2.0
// U-Boot's redundant environment as the boot loader reads it, made and read
// byte by byte for the tests: each copy is the CRC-32 of its data, a flag
// byte (the copy with the higher flag is current), then name=value strings,
// each ending with a zero byte, the data ending with two. Kept apart from
// libubootenv, so that what burnkit writes through it is checked against
// the layout itself.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr size_t UBOOT_ENV_TEST_SIZE = 0x4000;

// One copy holding vars ("name=value"), with flag.
std::vector<uint8_t> uboot_env_copy(uint8_t flag, const std::vector<std::string>& vars,
                                    size_t size = UBOOT_ENV_TEST_SIZE);

struct UbootEnvCopy {
  bool valid = false;  // its CRC matches its data
  uint8_t flag = 0;
  std::map<std::string, std::string> vars;
};

UbootEnvCopy uboot_env_read_copy(const std::vector<uint8_t>& image);

// What the boot loader takes from the two copies: the valid one, or of two
// valid ones the one whose flag is one higher (modulo 256); null when none
// is valid. The copies' contents are returned by value.
bool uboot_env_current(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, UbootEnvCopy* current);
