// SPDX-License-Identifier: Apache-2.0
// The version an image's signature vouches for. mkrom --sign puts the ROM
// version into the trusted comment as a tab-separated field
// ("timestamp:T\tfile:NAME\thashed\tversion:1.4.2\tchunks:..."), where the
// global signature covers it: the ROM header's own version field is signed
// too, but only as bytes of the image, read after the check and by every
// reader alike; the comment is what burnkit holds before it reads the image.
// Signatures made before the field existed carry none and verify as before.
#pragma once

#include <string>

inline constexpr const char* TRUST_COMMENT_VERSION_FIELD = "version:";

// The comment with the version field appended; an empty version adds none.
std::string trust_comment_with_version(const std::string& comment, const std::string& version);

// The version field of a (vouched) trusted comment. False when there is
// none, or more than one (then nothing in it says which one counts).
bool trust_comment_version(const std::string& comment, std::string* version);
