// SPDX-License-Identifier: Apache-2.0
// Keys and signature files for the trust tests, made with libsodium
// directly (not through the code under test): a key pair with its id, the
// text of its public key file, and signature files over given bytes whose
// every part a test can spoil.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/capture.h"

struct TestKey {
  uint8_t id[8];
  uint8_t pk[32];
  uint8_t sk[64];
};

inline TestKey make_test_key(uint8_t id_seed) {
  if (sodium_init() < 0) std::abort();
  TestKey k;
  for (int i = 0; i < 8; ++i) k.id[i] = static_cast<uint8_t>(id_seed + i);
  crypto_sign_ed25519_keypair(k.pk, k.sk);
  return k;
}

inline std::string b64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline std::vector<uint8_t> cat(std::vector<uint8_t> a, const uint8_t* b, size_t n) {
  a.insert(a.end(), b, b + n);
  return a;
}

inline std::string public_key_text(const TestKey& k) {
  return "untrusted comment: minisign public key\n" + b64(cat(cat({'E', 'd'}, k.id, 8), k.pk, 32)) + "\n";
}

struct TestSignature {
  std::string algorithm = "ED";  // "ED" prehashed, "Ed" legacy
  std::string comment = "timestamp:1\tfile:image.rom\thashed";
  std::string signed_comment;  // what the global signature covers, when not comment
};

inline std::string signature_text(const TestKey& k, const std::vector<uint8_t>& file, const TestSignature& t = {}) {
  std::vector<uint8_t> message = file;
  if (t.algorithm == "ED") {
    message.resize(64);
    crypto_generichash_blake2b(message.data(), 64, file.data(), file.size(), nullptr, 0);
  }
  uint8_t sig[64];
  crypto_sign_ed25519_detached(sig, nullptr, message.data(), message.size(), k.sk);
  const std::string& covered = t.signed_comment.empty() ? t.comment : t.signed_comment;
  std::vector<uint8_t> global_message = cat(std::vector<uint8_t>(sig, sig + 64),
                                            reinterpret_cast<const uint8_t*>(covered.data()), covered.size());
  uint8_t global[64];
  crypto_sign_ed25519_detached(global, nullptr, global_message.data(), global_message.size(), k.sk);
  std::vector<uint8_t> head(t.algorithm.begin(), t.algorithm.end());
  return "untrusted comment: signature from minisign secret key\n" + b64(cat(cat(head, k.id, 8), sig, 64)) +
         "\ntrusted comment: " + t.comment + "\n" + b64(std::vector<uint8_t>(global, global + 64)) + "\n";
}

// A file's text grown to size bytes with empty lines, which every parser
// reads past: what decides between refused and read is then the size alone.
inline std::string padded_to(std::string text, size_t size) {
  text.resize(size, '\n');
  return text;
}
