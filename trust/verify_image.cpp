// SPDX-License-Identifier: Apache-2.0
#include "trust/verify_image.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/open_regular.h"
#include "common/report.h"
#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "trust/minisign_format.h"
#include "trust/minisign_hash.h"
#include "trust/trust_texts.h"

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The refusals of a key or signature file: not a regular file, not
// readable, not parsed (with the parser's reason).
struct SmallFileTexts {
  const char* kind;
  const char* open;
  const char* invalid;
};
constexpr SmallFileTexts kKeyTexts{TRUST_MSG_KEY_KIND, TRUST_MSG_KEY_OPEN, TRUST_MSG_KEY_INVALID};
constexpr SmallFileTexts kSignatureTexts{TRUST_MSG_SIG_KIND, TRUST_MSG_SIG_OPEN, TRUST_MSG_SIG_INVALID};

// Reads a key or a signature file of at most max bytes and parses it.
// BK_OK, or BK_FAILED after its line.
template <typename Parsed>
int load_parsed(const char* path, size_t max, const SmallFileTexts& texts,
                const char* (*parse)(const uint8_t*, size_t, Parsed*), Parsed* out) {
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path, max, &bytes);
  if (read == BK_EINVAL) {
    bk_report(texts.kind, path);
    return BK_FAILED;
  }
  if (read != BK_OK) {
    bk_report(texts.open, path);
    return BK_FAILED;
  }
  if (const char* why = parse(bytes.data(), bytes.size(), out)) {
    bk_report(texts.invalid, why, path);
    return BK_FAILED;
  }
  return BK_OK;
}

// What the image is checked with: the public key, the signature, and the
// signature file's name for the lines about it.
struct SignatureFiles {
  MinisignPublicKey key;
  MinisignSignature sig;
  std::string path;
};

// The image as opened for the check, with its state before anything was
// read from it.
struct OpenedImage {
  UniqueFd fd;
  struct stat before;
  const char* path;
};

bool comment_vouched(const MinisignSignature& sig, const MinisignPublicKey& key) {
  std::vector<uint8_t> signed_comment(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_ed25519_verify_detached(sig.global_signature, signed_comment.data(), signed_comment.size(),
                                             key.key) == 0;
}

enum class ContentCheck { kHolds, kDoesNotHold, kUnread };

// A prehashed signature ("ED") signs the image's BLAKE2b hash, taken here
// while the chunk digests are recorded.
ContentCheck check_prehashed(const OpenedImage& image, const SignatureFiles& signature, bool headers_only,
                             ChunkDigests* chunks) {
  uint8_t hash[MINISIGN_HASH_BYTES];
  if (minisign_hash_fd(image.fd.get(), static_cast<uint64_t>(image.before.st_size), hash, chunks, headers_only) !=
      BK_OK) {
    bk_report(TRUST_MSG_IMAGE_READ, image.path);
    return ContentCheck::kUnread;
  }
  return crypto_sign_ed25519_verify_detached(signature.sig.signature, hash, sizeof hash, signature.key.key) == 0
             ? ContentCheck::kHolds
             : ContentCheck::kDoesNotHold;
}

// A legacy signature ("Ed") covers the file itself, which Ed25519 has to
// hold in memory as a whole; the chunk digests are taken from that copy.
ContentCheck check_legacy(const OpenedImage& image, const SignatureFiles& signature, ChunkDigests* chunks) {
  const uint64_t size = static_cast<uint64_t>(image.before.st_size);
  if (size > TRUST_LEGACY_MAX) {
    bk_report(TRUST_MSG_LEGACY_TOO_LARGE, static_cast<unsigned long long>(size), TRUST_LEGACY_MAX >> 20,
                 image.path);
    return ContentCheck::kUnread;
  }
  HeapBuffer whole(static_cast<size_t>(size));
  if (!whole) {
    bk_report(TRUST_MSG_IMAGE_TOO_LARGE, static_cast<unsigned long long>(size), image.path);
    return ContentCheck::kUnread;
  }
  if (minisign_read_at(image.fd.get(), whole.data(), static_cast<size_t>(size), 0) != BK_OK) {
    bk_report(TRUST_MSG_IMAGE_READ, image.path);
    return ContentCheck::kUnread;
  }
  const bool holds =
      crypto_sign_ed25519_verify_detached(signature.sig.signature, whole.data(), size, signature.key.key) == 0;
  chunks->image_size = size;
  chunks->digests.assign(trust_chunk_count(size) * TRUST_CHUNK_DIGEST_BYTES, 0);
  for (uint64_t i = 0; i < trust_chunk_count(size); ++i) {
    trust_chunk_digest(whole.data() + i * TRUST_CHUNK_SIZE, trust_chunk_length(size, i),
                       chunks->digests.data() + i * TRUST_CHUNK_DIGEST_BYTES);
  }
  return holds ? ContentCheck::kHolds : ContentCheck::kDoesNotHold;
}

// Checks the image's content against the signature, and the trusted
// comment. BK_OK when both hold, BK_FAILED after its line.
int verify_content(const OpenedImage& image, const SignatureFiles& signature, bool headers_only,
                   ChunkDigests* chunks) {
  const ContentCheck check = signature.sig.prehashed ? check_prehashed(image, signature, headers_only, chunks)
                                                     : check_legacy(image, signature, chunks);
  if (check == ContentCheck::kUnread) return BK_FAILED;
  // Written while it was read: the bytes checked may be a mix of two files.
  struct stat after;
  if (::fstat(image.fd.get(), &after) != 0 || !same_file(image.before, after)) {
    bk_report(TRUST_MSG_CHANGED, image.path);
    return BK_FAILED;
  }
  if (check != ContentCheck::kHolds) {
    bk_report(TRUST_MSG_BAD_SIGNATURE, signature.path.c_str());
    return BK_FAILED;
  }
  if (!comment_vouched(signature.sig, signature.key)) {
    bk_report(TRUST_MSG_BAD_COMMENT, signature.path.c_str());
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

namespace {

enum CompanionOutcome { kNoCompanion, kCompanionLoaded, kCompanionRefused };

// The companion that the (vouched) trusted comment names, read and checked
// against the digest the comment holds. kNoCompanion when the comment names
// none or the file is missing; kCompanionRefused after its line.
CompanionOutcome load_companion(const MinisignSignature& sig, const std::string& sig_path, Companion* out) {
  uint8_t named[TRUST_CHUNK_DIGEST_BYTES];
  if (!trust_comment_companion(sig.trusted_comment, named)) return kNoCompanion;
  const std::string path = sig_path + TRUST_COMPANION_SUFFIX;
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path.c_str(), TRUST_COMPANION_FILE_MAX, &bytes);
  if (read == BK_EINVAL) {
    // A directory or a device there sets no error number to print.
    bk_report(TRUST_MSG_COMPANION_KIND, path.c_str());
    return kCompanionRefused;
  }
  if (read != BK_OK) {
    if (errno == ENOENT) return kNoCompanion;
    bk_report(TRUST_MSG_COMPANION_OPEN, path.c_str());
    return kCompanionRefused;
  }
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  trust_chunk_digest(bytes.data(), bytes.size(), digest);
  if (sodium_memcmp(digest, named, sizeof digest) != 0) {
    bk_report(TRUST_MSG_COMPANION_BAD, path.c_str());
    return kCompanionRefused;
  }
  if (const char* why = trust_parse_companion(bytes.data(), bytes.size(), out)) {
    bk_report(TRUST_MSG_COMPANION_INVALID, why, path.c_str());
    return kCompanionRefused;
  }
  return kCompanionLoaded;
}

// The image's descriptor: the file, or a duplicate of standard input for a
// stream (never descriptor 0 itself, which the decoders refuse). False
// after its line.
bool open_image(const TrustRequest& request, OpenedImage* image) {
  image->path = request.image_path;
  // Without blocking: a FIFO named as the image must not hang the run.
  const int opened = request.stream ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : bk_open_regular(request.image_path);
  if (opened == BK_OPEN_NOT_REGULAR) {
    bk_report(TRUST_MSG_IMAGE_KIND, request.image_path);
    return false;
  }
  image->fd.reset(opened);
  if (!image->fd.valid()) {
    bk_report(TRUST_MSG_IMAGE_OPEN, request.image_path);
    return false;
  }
  if (::fstat(image->fd.get(), &image->before) != 0) {
    bk_report(TRUST_MSG_IMAGE_READ, request.image_path);
    return false;
  }
  // Only a regular file has a size and a modification time that tell
  // whether it changed; a stream is read once, chunk by chunk.
  if (!request.stream && !S_ISREG(image->before.st_mode)) {
    bk_report(TRUST_MSG_IMAGE_KIND, request.image_path);
    return false;
  }
  return true;
}

// libsodium readied, the key and the signature read, and the signature
// made with that key. BK_OK, or BK_FAILED after its line.
int load_signature_files(const TrustRequest& request, SignatureFiles* signature) {
  if (minisign_init() != BK_OK) {
    bk_report("%s", TRUST_MSG_INIT);
    return BK_FAILED;
  }
  if (request.stream && request.signature_path == nullptr) {
    bk_report("%s", TRUST_MSG_STREAM_NEEDS_SIGNATURE);
    return BK_FAILED;
  }
  signature->path = request.signature_path ? request.signature_path : std::string(request.image_path) + ".minisig";
  if (load_parsed(request.public_key_path, MINISIGN_KEY_FILE_MAX, kKeyTexts, minisign_parse_public_key,
                  &signature->key) != BK_OK ||
      load_parsed(signature->path.c_str(), MINISIGN_SIGNATURE_FILE_MAX, kSignatureTexts, minisign_parse_signature,
                  &signature->sig) != BK_OK) {
    return BK_FAILED;
  }
  if (sodium_memcmp(signature->key.key_id, signature->sig.key_id, MINISIGN_KEY_ID_BYTES) != 0) {
    bk_report(TRUST_MSG_KEY_ID, minisign_key_id_number(signature->sig.key_id),
                 minisign_key_id_number(signature->key.key_id), signature->path.c_str());
    return BK_FAILED;
  }
  return BK_OK;
}

// The companion counts only once the comment that names it is vouched
// for; a stream cannot go without it. kCompanionRefused after its line.
CompanionOutcome companion_for(const TrustRequest& request, const SignatureFiles& signature, Companion* companion) {
  CompanionOutcome outcome = kNoCompanion;
  if (comment_vouched(signature.sig, signature.key)) {
    outcome = load_companion(signature.sig, signature.path, companion);
    if (outcome == kCompanionRefused) return outcome;
  } else if (request.stream) {
    bk_report(TRUST_MSG_BAD_COMMENT, signature.path.c_str());
    return kCompanionRefused;
  }
  if (request.stream && outcome != kCompanionLoaded) {
    bk_report(TRUST_MSG_STREAM_NEEDS_COMPANION, signature.path.c_str());
    return kCompanionRefused;
  }
  return outcome;
}

// The chunk digests every later read is compared with: the companion's
// (the image is then read once, by the mode), or recorded here while the
// whole image is checked. BK_OK, or BK_FAILED after its line.
int take_digests(const TrustRequest& request, const OpenedImage& opened, const SignatureFiles& signature,
                 CompanionOutcome outcome, Companion* companion, TrustedImage* image) {
  if (outcome != kCompanionLoaded) return verify_content(opened, signature, request.headers_only, &image->digests);
  if (!request.stream && uint64_t(opened.before.st_size) != companion->chunks.image_size) {
    bk_report(TRUST_MSG_SIZE_DIFFERS, static_cast<unsigned long long>(opened.before.st_size),
                 static_cast<unsigned long long>(companion->chunks.image_size), request.image_path);
    return BK_FAILED;
  }
  image->digests = std::move(companion->chunks);
  image->headers = std::move(companion->headers);
  image->one_pass = true;
  return BK_OK;
}

}  // namespace

int trust_check_image(const TrustRequest& request, TrustedImage* image) {
  SignatureFiles signature;
  if (load_signature_files(request, &signature) != BK_OK) return BK_FAILED;
  Companion companion;
  const CompanionOutcome outcome = companion_for(request, signature, &companion);
  if (outcome == kCompanionRefused) return BK_FAILED;
  OpenedImage opened;
  if (!open_image(request, &opened)) return BK_FAILED;
  if (take_digests(request, opened, signature, outcome, &companion, image) != BK_OK) return BK_FAILED;

  if (request.verbose) {
    bk_report(TRUST_MSG_VERIFIED, minisign_key_id_number(signature.key.key_id), signature.path.c_str());
    bk_report(TRUST_MSG_TRUSTED_COMMENT, signature.sig.trusted_comment.c_str());
  }
  const struct stat& before = opened.before;
  image->fd = opened.fd.release();
  image->device = before.st_dev;
  image->inode = before.st_ino;
  image->size = request.stream ? static_cast<off_t>(image->digests.image_size) : before.st_size;
  image->modified = before.st_mtim;
  image->trusted_comment = signature.sig.trusted_comment;
  return BK_OK;
}

int trust_image_unchanged(const TrustedImage& image, const char* image_path) {
  struct stat checked {};
  checked.st_dev = image.device;
  checked.st_ino = image.inode;
  checked.st_size = image.size;
  checked.st_mtim = image.modified;
  struct stat now, named;
  // The descriptor shows writes; the path shows a file put in its place.
  if (::fstat(image.fd, &now) != 0 || !same_file(checked, now) || ::stat(image_path, &named) != 0 ||
      !same_file(checked, named)) {
    bk_report(TRUST_MSG_CHANGED, image_path);
    return BK_FAILED;
  }
  return BK_OK;
}

void trust_release_image(TrustedImage* image) {
  if (image->fd >= 0) ::close(image->fd);
  image->fd = -1;
}
