// SPDX-License-Identifier: Apache-2.0
// The parsers of minisign's files and the signature check over arbitrary
// bytes: the input is parsed as a public key, a signature and a secret key,
// then checked as the signature file of a fixed image and as its public key
// file.
//
// Whatever the input holds, nothing crashes or reads past it, a signature
// that parses writes back to one that parses the same, every refusal is one
// line that says what was refused, nothing stays open, and nothing but the
// genuine key and signature is ever accepted: an input that passes must
// carry the fixture's own key and signature bytes (only untrusted comments
// and blank lines may differ).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_trust_fixture.h"
#include "trust/verify_image.h"

namespace {

struct Ground {
  FuzzTrustFixture fixture;
  std::string dir;  // the fixed image, its key and its signature
  std::string image, key, signature;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

const Ground& ground() {
  static const Ground* g = [] {
    Ground* n = new Ground;
    n->fixture = fuzz_trust_fixture();
    char tmpl[] = "/tmp/burnkit-fuzz-trust-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) fuzz_fail("mkdtemp failed");
    n->dir = tmpl;
    n->image = n->dir + "/image";
    n->key = n->dir + "/key.pub";
    n->signature = n->dir + "/image.minisig";
    write_text(n->image, std::string(n->fixture.image.begin(), n->fixture.image.end()));
    write_text(n->key, n->fixture.public_key_text);
    write_text(n->signature, n->fixture.signature_text);
    return n;
  }();
  return *g;
}

// The refusals the check prints, by their beginning.
bool is_refusal(const std::string& line) {
  static const char* const kPrefixes[] = {
      "failed to read public key,",      "invalid public key,", "failed to read signature,",
      "invalid signature,",              "signature made with another key,",
      "signature does not match image,", "trusted comment does not match its signature,",
  };
  for (const char* p : kPrefixes) {
    if (line.compare(0, std::strlen(p), p) == 0) return true;
  }
  return false;
}

void check_parsers(const uint8_t* data, size_t size) {
  MinisignPublicKey pub;
  (void)minisign_parse_public_key(data, size, &pub);
  MinisignSecretKey sec;
  (void)minisign_parse_secret_key(data, size, &sec);
  MinisignSignature sig;
  if (minisign_parse_signature(data, size, &sig) == nullptr) {
    const std::string again = minisign_signature_text(sig, "x");
    MinisignSignature back;
    if (minisign_parse_signature(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &back) != nullptr ||
        back.prehashed != sig.prehashed || back.trusted_comment != sig.trusted_comment ||
        std::memcmp(back.signature, sig.signature, sizeof sig.signature) != 0 ||
        std::memcmp(back.global_signature, sig.global_signature, sizeof sig.global_signature) != 0 ||
        std::memcmp(back.key_id, sig.key_id, sizeof sig.key_id) != 0) {
      fuzz_fail("a parsed signature does not survive being written back");
    }
  }
}

// One check with the input in one role; accepted must mean genuine.
void check_role(const char* key, const char* signature, const uint8_t* data, size_t size, bool input_is_key) {
  const Ground& g = ground();
  const int fd_before = fuzz_lowest_free_fd();
  fuzz_begin_run();
  TrustedImage image;
  const int result = trust_check_image({g.image.c_str(), key, signature, false}, &image);
  const std::string last_line = fuzz_end_run();
  trust_release_image(&image);
  if (fuzz_lowest_free_fd() != fd_before) fuzz_fail("the check left a descriptor open");
  if (result != BK_OK) {
    if (fuzz_output_captured() && !is_refusal(last_line)) fuzz_fail("a refusal said \"%s\"", last_line.c_str());
    return;
  }
  if (input_is_key) {
    MinisignPublicKey pub;
    if (minisign_parse_public_key(data, size, &pub) != nullptr ||
        std::memcmp(pub.key, g.fixture.pk, sizeof pub.key) != 0 ||
        std::memcmp(pub.key_id, g.fixture.id, sizeof pub.key_id) != 0) {
      fuzz_fail("a public key other than the genuine one was accepted");
    }
  } else {
    MinisignSignature sig, genuine;
    const std::string& text = g.fixture.signature_text;
    minisign_parse_signature(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &genuine);
    const std::string& legacy_text = g.fixture.legacy_text;
    MinisignSignature legacy;
    minisign_parse_signature(reinterpret_cast<const uint8_t*>(legacy_text.data()), legacy_text.size(), &legacy);
    if (minisign_parse_signature(data, size, &sig) != nullptr) fuzz_fail("an unparsable signature was accepted");
    const MinisignSignature& want = sig.prehashed ? genuine : legacy;
    if (std::memcmp(sig.signature, want.signature, sizeof sig.signature) != 0 ||
        sig.trusted_comment != want.trusted_comment ||
        std::memcmp(sig.global_signature, want.global_signature, sizeof sig.global_signature) != 0) {
      fuzz_fail("a signature other than the genuine one was accepted");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_setup();
  const Ground& g = ground();
  check_parsers(data, size);
  fuzz_write_image(data, size);
  const char* input = fuzz_nest().image.c_str();
  check_role(g.key.c_str(), input, data, size, false);
  check_role(input, g.signature.c_str(), data, size, true);
  fuzz_check_and_clear_work("");
  return 0;
}
