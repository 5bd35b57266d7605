// SPDX-License-Identifier: Apache-2.0
#include "trust/remote_check.h"

#include <sodium.h>

#include "common/report.h"
#include "trust/chunk_digests.h"
#include "trust/minisign_format.h"
#include "trust/minisign_hash.h"
#include "trust/trust_texts.h"

namespace {

// Checks a signature and chunk list already held in memory; only the public key is read from disk.
// load_key parses that key, comment_vouched tests the global signature, and trust_check_remote
// runs the steps in an order where each rests on the one before. A failed step prints its line and
// ends the check with BK_FAILED, and *out is handed only to the last step, the parser.
int load_key(const char* path, MinisignPublicKey* key) {
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path, MINISIGN_KEY_FILE_MAX, &bytes);
  if (read == BK_EINVAL) {
    bk_report(TRUST_MSG_KEY_KIND, path);
    return BK_FAILED;
  }
  if (read != BK_OK) {
    // The text holds %m, so errno must still be what the read left: put no call that may change it
    // in between.
    bk_report(TRUST_MSG_KEY_OPEN, path);
    return BK_FAILED;
  }
  if (const char* why = minisign_parse_public_key(bytes.data(), bytes.size(), key)) {
    bk_report(TRUST_MSG_KEY_INVALID, why, path);
    return BK_FAILED;
  }
  return BK_OK;
}

// The global signature covers the file's signature and the trusted
// comment together: the part of a minisign signature that can be checked
// without the file.
bool comment_vouched(const MinisignSignature& sig, const MinisignPublicKey& key) {
  // The signed message is the raw signature bytes followed directly by the comment, with no
  // separator; any other order or extra byte fails the check.
  std::vector<uint8_t> signed_comment(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_ed25519_verify_detached(sig.global_signature, signed_comment.data(), signed_comment.size(),
                                             key.key) == 0;
}

}  // namespace

int trust_check_remote(const TrustRemoteRequest& r, Companion* out) {
  if (minisign_init() != BK_OK) {
    bk_report("%s", TRUST_MSG_INIT);
    return BK_FAILED;
  }
  MinisignPublicKey key;
  if (load_key(r.public_key_path, &key) != BK_OK) return BK_FAILED;
  MinisignSignature sig;
  if (const char* why = minisign_parse_signature(r.signature->data(), r.signature->size(), &sig)) {
    bk_report(TRUST_MSG_SIG_INVALID, why, r.signature_name);
    return BK_FAILED;
  }
  // Ids only tell which key was used and prove nothing. Without this test a wrong key would still
  // fail below, but be reported as a bad comment.
  if (sodium_memcmp(key.key_id, sig.key_id, MINISIGN_KEY_ID_BYTES) != 0) {
    bk_report(TRUST_MSG_KEY_ID, minisign_key_id_number(sig.key_id), minisign_key_id_number(key.key_id),
              r.signature_name);
    return BK_FAILED;
  }
  if (!comment_vouched(sig, key)) {
    bk_report(TRUST_MSG_BAD_COMMENT, r.signature_name);
    return BK_FAILED;
  }
  // Filled from the comment, so it may be read only after comment_vouched has passed.
  uint8_t named[TRUST_CHUNK_DIGEST_BYTES];
  if (!trust_comment_companion(sig.trusted_comment, named)) {
    bk_report(TRUST_MSG_REMOTE_NEEDS_COMPANION, r.signature_name);
    return BK_FAILED;
  }
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  // Hashes the list's raw bytes before parsing, so the parser sees only bytes that the signed
  // comment names.
  trust_chunk_digest(r.companion->data(), r.companion->size(), digest);
  if (sodium_memcmp(digest, named, sizeof digest) != 0) {
    bk_report(TRUST_MSG_COMPANION_BAD, r.companion_name);
    return BK_FAILED;
  }
  // A matching digest does not show that the list is well formed, so parsing can still refuse it.
  if (const char* why = trust_parse_companion(r.companion->data(), r.companion->size(), out)) {
    bk_report(TRUST_MSG_COMPANION_INVALID, why, r.companion_name);
    return BK_FAILED;
  }
  if (r.verbose) {
    bk_report(TRUST_MSG_VERIFIED, minisign_key_id_number(key.key_id), r.signature_name);
    bk_report(TRUST_MSG_TRUSTED_COMMENT, sig.trusted_comment.c_str());
  }
  return BK_OK;
}
