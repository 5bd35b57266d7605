// SPDX-License-Identifier: Apache-2.0
#include "trust/sign_image.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "trust/companion.h"
#include "trust/minisign_hash.h"

namespace {

constexpr const char* kUntrustedComment = "signature from minisign secret key";

}  // namespace

const char* trust_load_secret_key(const char* path, MinisignSecretKey* key, int* system_error) {
  *system_error = 0;
  if (minisign_init() != BK_OK) return "libsodium cannot be initialised";
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path, MINISIGN_KEY_FILE_MAX, &bytes);
  if (read == BK_EINVAL) return "is not a regular file";
  if (read != BK_OK) {
    *system_error = errno;
    return "cannot be read";
  }
  const char* why = minisign_parse_secret_key(bytes.data(), bytes.size(), key);
  sodium_memzero(bytes.data(), bytes.size());
  return why;
}

std::string trust_default_comment(long long timestamp, const std::string& file_name) {
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + file_name + "\thashed";
}

namespace {

std::string sign_hash(const uint8_t* hash, const MinisignSecretKey& key, const std::string& trusted_comment) {
  MinisignSignature sig;
  sig.prehashed = true;
  std::copy(key.key_id, key.key_id + MINISIGN_KEY_ID_BYTES, sig.key_id);
  crypto_sign_ed25519_detached(sig.signature, nullptr, hash, MINISIGN_HASH_BYTES, key.key);
  sig.trusted_comment = trusted_comment;
  std::vector<uint8_t> signed_comment(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  crypto_sign_ed25519_detached(sig.global_signature, nullptr, signed_comment.data(), signed_comment.size(), key.key);
  return minisign_signature_text(sig, kUntrustedComment);
}

}  // namespace

int trust_sign_fd(int fd, uint64_t size, const MinisignSecretKey& key, const std::string& trusted_comment,
                  std::string* text) {
  uint8_t hash[MINISIGN_HASH_BYTES];
  if (minisign_hash_fd(fd, size, hash) != BK_OK) return BK_ERRNO;
  *text = sign_hash(hash, key, trusted_comment);
  return BK_OK;
}

int trust_sign_with_companion(int fd, uint64_t size, const MinisignSecretKey& key, const std::string& trusted_comment,
                              std::string* text, std::vector<uint8_t>* companion) {
  uint8_t hash[MINISIGN_HASH_BYTES];
  Companion c;
  if (minisign_hash_fd(fd, size, hash, &c.chunks) != BK_OK) return BK_ERRNO;
  if (trust_collect_headers(fd, size, &c.headers) != BK_OK) return BK_ERRNO;
  *companion = trust_companion_bytes(c);
  *text = sign_hash(hash, key, trusted_comment + "\t" + trust_companion_field(*companion));
  return BK_OK;
}
