// SPDX-License-Identifier: Apache-2.0
#include "trust/minisign_format.h"

#include <sodium.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

constexpr char kAlgLegacy[2] = {'E', 'd'};
constexpr char kAlgPrehashed[2] = {'E', 'D'};
constexpr char kKdfNone[2] = {'\0', '\0'};
constexpr char kKdfScrypt[2] = {'S', 'c'};
constexpr char kChecksumBlake2b[2] = {'B', '2'};
constexpr size_t kChecksumBytes = 32;
// sig_alg, kdf_alg, chk_alg, salt (32), opslimit (8), memlimit (8), then
// key id, secret key and checksum.
constexpr size_t kSecretKeyHead = 2 + 2 + 2 + 32 + 8 + 8;
constexpr size_t kSecretKeyBytes = kSecretKeyHead + MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES + kChecksumBytes;
constexpr size_t kPublicKeyBytes = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_PUBLIC_KEY_BYTES;
constexpr size_t kSignatureBytes = 2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SIGNATURE_BYTES;

// The lines of a file, each without its line end ("\n", or "\r\n" from an
// editor that writes those). A last line without a line end counts too.
struct Lines {
  std::vector<std::string_view> lines;
  const char* error = nullptr;
};

Lines split_lines(const uint8_t* data, size_t size, size_t max) {
  Lines out;
  if (size > max) {
    out.error = "file too large";
    return out;
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string_view::npos) {
    out.error = "binary data (a zero byte)";
    return out;
  }
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Every carriage return before the line end goes, as minisign itself
    // reads its files: a trusted comment that kept some of them would no
    // longer be the text that was signed once the file is written back.
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Strict base64 of exactly want bytes: no blanks, no missing padding.
bool decode_exact(std::string_view line, uint8_t* out, size_t want) {
  if (line.size() != (want + 2) / 3 * 4) return false;
  std::vector<uint8_t> bytes(want + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), line.data(), line.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  if (end != line.data() + line.size() || length != want) return false;
  std::memcpy(out, bytes.data(), want);
  return true;
}

bool starts_with(std::string_view line, const char* prefix) { return line.substr(0, std::strlen(prefix)) == prefix; }

// Only empty lines may follow the last line of a file's format.
bool only_blank_after(const Lines& l, size_t used) {
  for (size_t i = used; i < l.lines.size(); ++i) {
    if (!l.lines[i].empty()) return false;
  }
  return true;
}

std::string encode(const uint8_t* bytes, size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

}  // namespace

MinisignSecretKey::~MinisignSecretKey() { sodium_memzero(key, sizeof key); }

unsigned long long minisign_key_id_number(const uint8_t* key_id) {
  unsigned long long n = 0;
  for (size_t i = MINISIGN_KEY_ID_BYTES; i-- > 0;) n = n << 8 | key_id[i];
  return n;
}

const char* minisign_parse_public_key(const uint8_t* data, size_t size, MinisignPublicKey* key) {
  Lines l = split_lines(data, size, MINISIGN_KEY_FILE_MAX);
  if (l.error) return l.error;
  if (l.lines.empty() || !starts_with(l.lines[0], MINISIGN_UNTRUSTED_PREFIX)) return "no untrusted comment line";
  uint8_t bytes[kPublicKeyBytes];
  if (l.lines.size() < 2 || !decode_exact(l.lines[1], bytes, sizeof bytes)) return "line 2 is not a base64 key";
  if (std::memcmp(bytes, kAlgLegacy, 2) != 0) return "not an Ed25519 key";
  if (!only_blank_after(l, 2)) return "text after the key";
  std::memcpy(key->key_id, bytes + 2, MINISIGN_KEY_ID_BYTES);
  std::memcpy(key->key, bytes + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_PUBLIC_KEY_BYTES);
  return nullptr;
}

const char* minisign_parse_signature(const uint8_t* data, size_t size, MinisignSignature* sig) {
  Lines l = split_lines(data, size, MINISIGN_SIGNATURE_FILE_MAX);
  if (l.error) return l.error;
  if (l.lines.empty() || !starts_with(l.lines[0], MINISIGN_UNTRUSTED_PREFIX)) return "no untrusted comment line";
  uint8_t bytes[kSignatureBytes];
  if (l.lines.size() < 2 || !decode_exact(l.lines[1], bytes, sizeof bytes)) return "line 2 is not a base64 signature";
  if (std::memcmp(bytes, kAlgPrehashed, 2) == 0) {
    sig->prehashed = true;
  } else if (std::memcmp(bytes, kAlgLegacy, 2) == 0) {
    sig->prehashed = false;
  } else {
    return "unknown signature algorithm";
  }
  if (l.lines.size() < 3 || !starts_with(l.lines[2], MINISIGN_TRUSTED_PREFIX)) return "no trusted comment line";
  if (l.lines.size() < 4 || !decode_exact(l.lines[3], sig->global_signature, MINISIGN_SIGNATURE_BYTES)) {
    return "line 4 is not a base64 signature";
  }
  if (!only_blank_after(l, 4)) return "text after the signature";
  std::memcpy(sig->key_id, bytes + 2, MINISIGN_KEY_ID_BYTES);
  std::memcpy(sig->signature, bytes + 2 + MINISIGN_KEY_ID_BYTES, MINISIGN_SIGNATURE_BYTES);
  sig->trusted_comment = std::string(l.lines[2].substr(std::strlen(MINISIGN_TRUSTED_PREFIX)));
  return nullptr;
}

const char* minisign_parse_secret_key(const uint8_t* data, size_t size, MinisignSecretKey* key) {
  Lines l = split_lines(data, size, MINISIGN_KEY_FILE_MAX);
  if (l.error) return l.error;
  if (l.lines.empty() || !starts_with(l.lines[0], MINISIGN_UNTRUSTED_PREFIX)) return "no untrusted comment line";
  uint8_t bytes[kSecretKeyBytes];
  if (l.lines.size() < 2 || !decode_exact(l.lines[1], bytes, sizeof bytes)) return "line 2 is not a base64 secret key";
  const char* why = nullptr;
  if (std::memcmp(bytes, kAlgLegacy, 2) != 0) {
    why = "not an Ed25519 key";
  } else if (std::memcmp(bytes + 2, kKdfScrypt, 2) == 0) {
    why = "the key is protected by a password (remove it with minisign -C -W, or make one with minisign -G -W)";
  } else if (std::memcmp(bytes + 2, kKdfNone, 2) != 0) {
    why = "unknown key protection";
  } else if (std::memcmp(bytes + 4, kChecksumBlake2b, 2) != 0) {
    why = "unknown checksum kind";
  } else if (!only_blank_after(l, 2)) {
    why = "text after the key";
  }
  const uint8_t* id = bytes + kSecretKeyHead;
  const uint8_t* secret = id + MINISIGN_KEY_ID_BYTES;
  const uint8_t* stored = secret + MINISIGN_SECRET_KEY_BYTES;
  // minisign leaves the checksum of a key without a password at zero; one
  // that is set covers the algorithm, the key id and the secret key.
  if (why == nullptr && !sodium_is_zero(stored, kChecksumBytes)) {
    uint8_t covered[2 + MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES];
    std::memcpy(covered, bytes, 2);
    std::memcpy(covered + 2, id, MINISIGN_KEY_ID_BYTES + MINISIGN_SECRET_KEY_BYTES);
    uint8_t checksum[kChecksumBytes];
    crypto_generichash_blake2b(checksum, sizeof checksum, covered, sizeof covered, nullptr, 0);
    if (sodium_memcmp(checksum, stored, sizeof checksum) != 0) why = "checksum mismatch (a damaged key)";
    sodium_memzero(covered, sizeof covered);
  }
  // Either way the secret key's public half must be the one its seed gives:
  // a damaged key would sign what no public key verifies.
  if (why == nullptr) {
    uint8_t public_key[crypto_sign_ed25519_PUBLICKEYBYTES];
    uint8_t expanded[crypto_sign_ed25519_SECRETKEYBYTES];
    crypto_sign_ed25519_seed_keypair(public_key, expanded, secret);
    if (sodium_memcmp(public_key, secret + crypto_sign_ed25519_SEEDBYTES, sizeof public_key) != 0) {
      why = "its two halves do not belong together (a damaged key)";
    }
    sodium_memzero(expanded, sizeof expanded);
  }
  if (why == nullptr) {
    std::memcpy(key->key_id, id, MINISIGN_KEY_ID_BYTES);
    std::memcpy(key->key, secret, MINISIGN_SECRET_KEY_BYTES);
  }
  sodium_memzero(bytes, sizeof bytes);
  return why;
}

std::string minisign_signature_text(const MinisignSignature& sig, const std::string& untrusted_comment) {
  uint8_t bytes[kSignatureBytes];
  std::memcpy(bytes, sig.prehashed ? kAlgPrehashed : kAlgLegacy, 2);
  std::memcpy(bytes + 2, sig.key_id, MINISIGN_KEY_ID_BYTES);
  std::memcpy(bytes + 2 + MINISIGN_KEY_ID_BYTES, sig.signature, MINISIGN_SIGNATURE_BYTES);
  return std::string(MINISIGN_UNTRUSTED_PREFIX) + untrusted_comment + "\n" + encode(bytes, sizeof bytes) + "\n" +
         MINISIGN_TRUSTED_PREFIX + sig.trusted_comment + "\n" +
         encode(sig.global_signature, MINISIGN_SIGNATURE_BYTES) + "\n";
}
