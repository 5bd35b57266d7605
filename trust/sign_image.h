// SPDX-License-Identifier: Apache-2.0
// Signing an image the way `minisign -S` does by default: a prehashed
// signature (BLAKE2b-512 of the file) and a global signature that binds the
// trusted comment to it, so that `minisign -V` and burnkit --pubkey accept
// it. The secret key is minisign's file, unencrypted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "trust/minisign_format.h"

// Reads and checks a secret key file. Null on success, else the reason;
// *system_error is the errno when the file could not be read (0 otherwise).
const char* trust_load_secret_key(const char* path, MinisignSecretKey* key, int* system_error);

// The trusted comment minisign writes: "timestamp:T\tfile:NAME\thashed".
std::string trust_default_comment(long long timestamp, const std::string& file_name);

// Signs size bytes of fd from offset 0 and returns the text of the
// signature file in *text. BK_OK, or BK_ERRNO with errno set when the file
// could not be read.
int trust_sign_fd(int fd, uint64_t size, const MinisignSecretKey& key, const std::string& trusted_comment,
                  std::string* text);

// The same, and the signed companion (trust/companion.h) in *companion: its
// digest is added to the trusted comment as the field "chunks:...", so
// that the one signature vouches for both. BK_OK, or BK_ERRNO with errno
// set.
int trust_sign_with_companion(int fd, uint64_t size, const MinisignSecretKey& key, const std::string& trusted_comment,
                              std::string* text, std::vector<uint8_t>* companion);
