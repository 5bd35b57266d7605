// SPDX-License-Identifier: Apache-2.0
// The one key and signed file that fuzz_trust checks inputs against, and
// that fuzz_seed_gen writes the trust seeds from: a key pair from a fixed
// seed, a small image, its genuine prehashed and legacy signatures, and the
// key files, all made with libsodium directly.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "trust/minisign_format.h"

struct FuzzTrustFixture {
  uint8_t id[MINISIGN_KEY_ID_BYTES];
  uint8_t pk[MINISIGN_PUBLIC_KEY_BYTES];
  uint8_t sk[MINISIGN_SECRET_KEY_BYTES];
  std::vector<uint8_t> image;
  std::string public_key_text;
  std::string signature_text;  // prehashed
  std::string legacy_text;
  std::string secret_key_text;  // without a password
};

inline std::string fuzz_trust_base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline MinisignSignature fuzz_trust_sign(const FuzzTrustFixture& f, bool prehashed) {
  MinisignSignature sig{};
  sig.prehashed = prehashed;
  std::copy(f.id, f.id + MINISIGN_KEY_ID_BYTES, sig.key_id);
  std::vector<uint8_t> message = f.image;
  if (prehashed) {
    message.assign(MINISIGN_HASH_BYTES, 0);
    crypto_generichash_blake2b(message.data(), message.size(), f.image.data(), f.image.size(), nullptr, 0);
  }
  crypto_sign_ed25519_detached(sig.signature, nullptr, message.data(), message.size(), f.sk);
  sig.trusted_comment = prehashed ? "timestamp:1700000000\tfile:image\thashed" : "timestamp:1700000000\tfile:image";
  std::vector<uint8_t> covered(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  covered.insert(covered.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  crypto_sign_ed25519_detached(sig.global_signature, nullptr, covered.data(), covered.size(), f.sk);
  return sig;
}

inline FuzzTrustFixture fuzz_trust_fixture() {
  if (sodium_init() < 0) std::abort();
  FuzzTrustFixture f;
  uint8_t seed[crypto_sign_ed25519_SEEDBYTES];
  for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(0x42 + i);
  crypto_sign_ed25519_seed_keypair(f.pk, f.sk, seed);
  for (size_t i = 0; i < MINISIGN_KEY_ID_BYTES; ++i) f.id[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < 300; ++i) f.image.push_back(static_cast<uint8_t>(i * 7));

  std::vector<uint8_t> pub = {'E', 'd'};
  pub.insert(pub.end(), f.id, f.id + MINISIGN_KEY_ID_BYTES);
  pub.insert(pub.end(), f.pk, f.pk + MINISIGN_PUBLIC_KEY_BYTES);
  f.public_key_text = "untrusted comment: minisign public key A7A6A5A4A3A2A1A0\n" + fuzz_trust_base64(pub) + "\n";
  f.signature_text = minisign_signature_text(fuzz_trust_sign(f, true), "signature from minisign secret key");
  f.legacy_text = minisign_signature_text(fuzz_trust_sign(f, false), "signature from minisign secret key");

  std::vector<uint8_t> sec = {'E', 'd', 0, 0, 'B', '2'};
  sec.resize(sec.size() + 32 + 8 + 8, 0);
  sec.insert(sec.end(), f.id, f.id + MINISIGN_KEY_ID_BYTES);
  sec.insert(sec.end(), f.sk, f.sk + MINISIGN_SECRET_KEY_BYTES);
  sec.resize(sec.size() + 32, 0);  // no checksum, as minisign writes a key without a password
  f.secret_key_text = "untrusted comment: minisign encrypted secret key\n" + fuzz_trust_base64(sec) + "\n";
  return f;
}
