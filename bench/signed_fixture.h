// SPDX-License-Identifier: Apache-2.0
// A signed image for the benchmarks: a key made on the spot, the image
// signed with its chunk list (as mkrom --sign signs) and without (as
// minisign -S signs).
#pragma once

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "trust/companion.h"
#include "trust/sign_image.h"

inline std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An image at path signed two ways: path.minisig with its chunk list (as
// mkrom --sign writes them), plain.minisig without (as minisign -S).
struct SignedImage {
  std::string path, key, plain_sig;
};

inline SignedImage sign_image(const std::string& path) {
  if (sodium_init() < 0) std::abort();
  MinisignSecretKey sk;
  for (int i = 0; i < 8; ++i) sk.key_id[i] = uint8_t(0x30 + i);
  uint8_t pk[32];
  crypto_sign_ed25519_keypair(pk, sk.key);
  std::vector<uint8_t> pub = {'E', 'd'};
  pub.insert(pub.end(), sk.key_id, sk.key_id + 8);
  pub.insert(pub.end(), pk, pk + 32);
  SignedImage s{path, path + ".pub", path + ".plain.minisig"};
  write_text(s.key, "untrusted comment: bench key\n" + base64(pub) + "\n");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const uint64_t size = uint64_t(::lseek(fd.get(), 0, SEEK_END));
  std::string text;
  std::vector<uint8_t> companion;
  if (trust_sign_with_companion(fd.get(), size, sk, "timestamp:1\tfile:bench\thashed", &text, &companion) != BK_OK) {
    std::abort();
  }
  write_text(path + ".minisig", text);
  write_text(path + ".minisig" + TRUST_COMPANION_SUFFIX, std::string(companion.begin(), companion.end()));
  if (trust_sign_fd(fd.get(), size, sk, "timestamp:1\tfile:bench\thashed", &text) != BK_OK) std::abort();
  write_text(s.plain_sig, text);
  return s;
}
