// SPDX-License-Identifier: Apache-2.0
// The files of the minisign tool, so that a maker signs images with a tool
// users already have and burnkit checks them: public keys, detached
// signatures (prehashed and legacy) and unencrypted secret keys. Every file
// is untrusted input; the parsers take its whole bytes and either fill the
// record or name what is wrong with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t MINISIGN_KEY_ID_BYTES = 8;
inline constexpr size_t MINISIGN_PUBLIC_KEY_BYTES = 32;
inline constexpr size_t MINISIGN_SECRET_KEY_BYTES = 64;
inline constexpr size_t MINISIGN_SIGNATURE_BYTES = 64;
// What a prehashed signature signs: the BLAKE2b-512 hash of the file.
inline constexpr size_t MINISIGN_HASH_BYTES = 64;

// Largest files read. minisign's comments end at 1024 bytes (untrusted) and
// 8192 (trusted); anything longer did not come from it and is refused
// before it is parsed.
inline constexpr size_t MINISIGN_KEY_FILE_MAX = 4096;
inline constexpr size_t MINISIGN_SIGNATURE_FILE_MAX = 16384;

inline constexpr const char* MINISIGN_UNTRUSTED_PREFIX = "untrusted comment: ";
inline constexpr const char* MINISIGN_TRUSTED_PREFIX = "trusted comment: ";

struct MinisignPublicKey {
  uint8_t key_id[MINISIGN_KEY_ID_BYTES];
  uint8_t key[MINISIGN_PUBLIC_KEY_BYTES];
};

struct MinisignSignature {
  bool prehashed;  // "ED": signs the file's hash; "Ed" (legacy): the file itself
  uint8_t key_id[MINISIGN_KEY_ID_BYTES];
  uint8_t signature[MINISIGN_SIGNATURE_BYTES];
  std::string trusted_comment;  // the bytes after the prefix, without the line end
  uint8_t global_signature[MINISIGN_SIGNATURE_BYTES];  // over signature || trusted_comment
};

// Wiped when it goes out of scope.
struct MinisignSecretKey {
  uint8_t key_id[MINISIGN_KEY_ID_BYTES];
  uint8_t key[MINISIGN_SECRET_KEY_BYTES];  // Ed25519 seed and public key
  ~MinisignSecretKey();
};

// Each returns null on success, else the reason, a fixed text fit for a
// message ("bad base64 on line 2").
const char* minisign_parse_public_key(const uint8_t* data, size_t size, MinisignPublicKey* key);
const char* minisign_parse_signature(const uint8_t* data, size_t size, MinisignSignature* sig);
const char* minisign_parse_secret_key(const uint8_t* data, size_t size, MinisignSecretKey* key);

// The key id as minisign shows it (printed with %llX): the 8 bytes read as
// a little-endian number.
unsigned long long minisign_key_id_number(const uint8_t* key_id);

// The text of a signature file for these parts (base64 lines, line ends).
std::string minisign_signature_text(const MinisignSignature& sig, const std::string& untrusted_comment);
