// SPDX-License-Identifier: Apache-2.0
// Versions as dotted numbers: "1.10.2" is newer than "1.9.7", and "1.2" is
// "1.2.0". A version with anything but digits and dots between them is no
// version burnkit can compare, and such an image is treated as one whose
// version nobody knows.
#pragma once

#include <string_view>

// True for one or more decimal numbers separated by single dots.
bool slot_version_valid(std::string_view version);

// Negative, 0 or positive as a is older than, equal to or newer than b;
// both valid.
int slot_version_compare(std::string_view a, std::string_view b);
