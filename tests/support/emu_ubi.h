// SPDX-License-Identifier: Apache-2.0
// An emulated UBI layer for the unit tests: it provides the functions of
// flash/ubi/ubi_platform.h over attachments held in memory, beside the
// emulated MTD chip (emu_mtd.h), whose emu_reset() clears it too.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// MTD partition number -> the UBI device attached to it.
std::map<int, int>& emu_ubi_attached();
// The error the attachment query fails with; 0: it works.
int& emu_ubi_query_errno();

// A volume of an emulated UBI device, at "/dev/ubi<device>_<volume>".
// An update (UBI_IOCVOLUP) announces a size; the contents are replaced when
// that many bytes were written, and until then the volume is `updating`,
// as the kernel keeps it marked; a descriptor closed before that leaves it
// so. The emulation counts what was asked of it.
struct EmuUbiVolume {
  int device = 0;
  int volume = 0;
  std::string name;
  uint64_t bytes = 0;  // what it can hold
  std::vector<uint8_t> contents;
  bool updating = false;
  uint64_t announced = 0;
  std::vector<uint8_t> pending;
  int updates = 0;  // UBI_IOCVOLUP calls
  int opens = 0;
  // Faults: errno values (0: works); a write fails with EIO once
  // fail_after_bytes bytes of an update were taken (UINT64_MAX: never).
  int open_errno = 0;
  int update_errno = 0;
  uint64_t fail_after_bytes = UINT64_MAX;
};

// Adds a volume (its device must be attached with emu_ubi_attached()).
EmuUbiVolume& emu_ubi_add_volume(int device, int volume, const std::string& name, uint64_t bytes);
EmuUbiVolume* emu_ubi_volume(int device, int volume);
// The error every volume lookup fails with; 0: it works.
int& emu_ubi_lookup_errno();
// Volume descriptors open right now.
int emu_ubi_open_descriptors();

// Clears every attachment, volume and fault (emu_reset calls it).
void emu_ubi_reset();
