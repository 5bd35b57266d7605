// SPDX-License-Identifier: Apache-2.0
#include "trust/verify_image.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/open_regular.h"
#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "trust/minisign_format.h"
#include "trust/minisign_hash.h"
#include "trust/trust_texts.h"

namespace {

// One line on standard output, flushed at once; errno survives for a "%m".
void trust_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trust_report(const char* format, ...) {
  const int saved = errno;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
  errno = saved;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

int load_public_key(const char* path, MinisignPublicKey* key) {
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path, MINISIGN_KEY_FILE_MAX, &bytes);
  if (read == BK_EINVAL) {
    trust_report(TRUST_MSG_KEY_KIND, path);
    return BK_FAILED;
  }
  if (read != BK_OK) {
    trust_report(TRUST_MSG_KEY_OPEN, path);
    return BK_FAILED;
  }
  if (const char* why = minisign_parse_public_key(bytes.data(), bytes.size(), key)) {
    trust_report(TRUST_MSG_KEY_INVALID, why, path);
    return BK_FAILED;
  }
  return BK_OK;
}

int load_signature(const char* path, MinisignSignature* sig) {
  std::vector<uint8_t> bytes;
  const int read = minisign_read_small_file(path, MINISIGN_SIGNATURE_FILE_MAX, &bytes);
  if (read == BK_EINVAL) {
    trust_report(TRUST_MSG_SIG_KIND, path);
    return BK_FAILED;
  }
  if (read != BK_OK) {
    trust_report(TRUST_MSG_SIG_OPEN, path);
    return BK_FAILED;
  }
  if (const char* why = minisign_parse_signature(bytes.data(), bytes.size(), sig)) {
    trust_report(TRUST_MSG_SIG_INVALID, why, path);
    return BK_FAILED;
  }
  return BK_OK;
}

// Checks the image's signature through fd, whose state before the reading
// is *before. BK_OK when it is valid, BK_FAILED after its line.
int verify_content(int fd, const struct stat& before, const MinisignSignature& sig, const MinisignPublicKey& key,
                   const char* image_path, const char* sig_path, ChunkDigests* chunks, bool headers_only) {
  const uint64_t size = static_cast<uint64_t>(before.st_size);
  int verified = -1;
  if (sig.prehashed) {
    uint8_t hash[MINISIGN_HASH_BYTES];
    if (minisign_hash_fd(fd, size, hash, chunks, headers_only) != BK_OK) {
      trust_report(TRUST_MSG_IMAGE_READ, image_path);
      return BK_FAILED;
    }
    verified = crypto_sign_ed25519_verify_detached(sig.signature, hash, sizeof hash, key.key);
  } else {
    // A legacy signature covers the file itself, which Ed25519 has to hold
    // in memory as a whole.
    if (size > TRUST_LEGACY_MAX) {
      trust_report(TRUST_MSG_LEGACY_TOO_LARGE, static_cast<unsigned long long>(size), TRUST_LEGACY_MAX >> 20,
                   image_path);
      return BK_FAILED;
    }
    HeapBuffer whole(static_cast<size_t>(size));
    if (!whole) {
      trust_report(TRUST_MSG_IMAGE_TOO_LARGE, static_cast<unsigned long long>(size), image_path);
      return BK_FAILED;
    }
    if (minisign_read_at(fd, whole.data(), static_cast<size_t>(size), 0) != BK_OK) {
      trust_report(TRUST_MSG_IMAGE_READ, image_path);
      return BK_FAILED;
    }
    verified = crypto_sign_ed25519_verify_detached(sig.signature, whole.data(), size, key.key);
    chunks->image_size = size;
    chunks->digests.assign(trust_chunk_count(size) * TRUST_CHUNK_DIGEST_BYTES, 0);
    for (uint64_t i = 0; i < trust_chunk_count(size); ++i) {
      trust_chunk_digest(whole.data() + i * TRUST_CHUNK_SIZE, trust_chunk_length(size, i),
                         chunks->digests.data() + i * TRUST_CHUNK_DIGEST_BYTES);
    }
  }
  // Written while it was read: the bytes checked may be a mix of two files.
  struct stat after;
  if (::fstat(fd, &after) != 0 || !same_file(before, after)) {
    trust_report(TRUST_MSG_CHANGED, image_path);
    return BK_FAILED;
  }
  if (verified != 0) {
    trust_report(TRUST_MSG_BAD_SIGNATURE, sig_path);
    return BK_FAILED;
  }
  std::vector<uint8_t> signed_comment(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_ed25519_verify_detached(sig.global_signature, signed_comment.data(), signed_comment.size(),
                                          key.key) != 0) {
    trust_report(TRUST_MSG_BAD_COMMENT, sig_path);
    return BK_FAILED;
  }
  return BK_OK;
}

}  // namespace

namespace {

bool comment_vouched(const MinisignSignature& sig, const MinisignPublicKey& key) {
  std::vector<uint8_t> signed_comment(sig.signature, sig.signature + MINISIGN_SIGNATURE_BYTES);
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  return crypto_sign_ed25519_verify_detached(sig.global_signature, signed_comment.data(), signed_comment.size(),
                                             key.key) == 0;
}

enum CompanionOutcome { kNoCompanion, kCompanionLoaded, kCompanionRefused };

// The companion that the (vouched) trusted comment names, read and checked
// against the digest the comment holds. kNoCompanion when the comment names
// none or the file is missing; kCompanionRefused after its line.
CompanionOutcome load_companion(const MinisignSignature& sig, const std::string& sig_path, Companion* out) {
  uint8_t named[TRUST_CHUNK_DIGEST_BYTES];
  if (!trust_comment_companion(sig.trusted_comment, named)) return kNoCompanion;
  const std::string path = sig_path + TRUST_COMPANION_SUFFIX;
  std::vector<uint8_t> bytes;
  if (minisign_read_small_file(path.c_str(), TRUST_COMPANION_FILE_MAX, &bytes) != BK_OK) {
    if (errno == ENOENT) return kNoCompanion;
    trust_report(TRUST_MSG_COMPANION_OPEN, path.c_str());
    return kCompanionRefused;
  }
  uint8_t digest[TRUST_CHUNK_DIGEST_BYTES];
  trust_chunk_digest(bytes.data(), bytes.size(), digest);
  if (sodium_memcmp(digest, named, sizeof digest) != 0) {
    trust_report(TRUST_MSG_COMPANION_BAD, path.c_str());
    return kCompanionRefused;
  }
  if (const char* why = trust_parse_companion(bytes.data(), bytes.size(), out)) {
    trust_report(TRUST_MSG_COMPANION_INVALID, why, path.c_str());
    return kCompanionRefused;
  }
  return kCompanionLoaded;
}

// The image's descriptor: the file, or a duplicate of standard input for a
// stream (never descriptor 0 itself, which the decoders refuse).
int open_image(const TrustRequest& request, struct stat* st) {
  // Without blocking: a FIFO named as the image must not hang the run.
  const int opened = request.stream ? ::fcntl(0, F_DUPFD_CLOEXEC, 3) : bk_open_regular(request.image_path);
  if (opened == BK_OPEN_NOT_REGULAR) {
    trust_report(TRUST_MSG_IMAGE_KIND, request.image_path);
    return -1;
  }
  UniqueFd fd(opened);
  if (!fd.valid()) {
    trust_report(TRUST_MSG_IMAGE_OPEN, request.image_path);
    return -1;
  }
  if (::fstat(fd.get(), st) != 0) {
    trust_report(TRUST_MSG_IMAGE_READ, request.image_path);
    return -1;
  }
  // Only a regular file has a size and a modification time that tell
  // whether it changed; a stream is read once, chunk by chunk.
  if (!request.stream && !S_ISREG(st->st_mode)) {
    trust_report(TRUST_MSG_IMAGE_KIND, request.image_path);
    return -1;
  }
  return fd.release();
}

}  // namespace

int trust_check_image(const TrustRequest& request, TrustedImage* image) {
  if (minisign_init() != BK_OK) {
    trust_report("%s", TRUST_MSG_INIT);
    return BK_FAILED;
  }
  if (request.stream && request.signature_path == nullptr) {
    trust_report("%s", TRUST_MSG_STREAM_NEEDS_SIGNATURE);
    return BK_FAILED;
  }
  const std::string sig_path =
      request.signature_path ? request.signature_path : std::string(request.image_path) + ".minisig";
  MinisignPublicKey key;
  MinisignSignature sig;
  if (load_public_key(request.public_key_path, &key) != BK_OK) return BK_FAILED;
  if (load_signature(sig_path.c_str(), &sig) != BK_OK) return BK_FAILED;
  if (sodium_memcmp(key.key_id, sig.key_id, MINISIGN_KEY_ID_BYTES) != 0) {
    trust_report(TRUST_MSG_KEY_ID, minisign_key_id_number(sig.key_id), minisign_key_id_number(key.key_id),
                 sig_path.c_str());
    return BK_FAILED;
  }

  // The companion counts only once the comment that names it is vouched for.
  Companion companion;
  CompanionOutcome outcome = kNoCompanion;
  if (comment_vouched(sig, key)) {
    outcome = load_companion(sig, sig_path, &companion);
    if (outcome == kCompanionRefused) return BK_FAILED;
  } else if (request.stream) {
    trust_report(TRUST_MSG_BAD_COMMENT, sig_path.c_str());
    return BK_FAILED;
  }
  if (request.stream && outcome != kCompanionLoaded) {
    trust_report(TRUST_MSG_STREAM_NEEDS_COMPANION, sig_path.c_str());
    return BK_FAILED;
  }

  struct stat before;
  UniqueFd fd(open_image(request, &before));
  if (!fd.valid()) return BK_FAILED;
  if (outcome == kCompanionLoaded) {
    if (!request.stream && uint64_t(before.st_size) != companion.chunks.image_size) {
      trust_report(TRUST_MSG_SIZE_DIFFERS, static_cast<unsigned long long>(before.st_size),
                   static_cast<unsigned long long>(companion.chunks.image_size), request.image_path);
      return BK_FAILED;
    }
    image->digests = std::move(companion.chunks);
    image->headers = std::move(companion.headers);
    image->one_pass = true;
  } else if (verify_content(fd.get(), before, sig, key, request.image_path, sig_path.c_str(), &image->digests,
                            request.headers_only) != BK_OK) {
    return BK_FAILED;
  }

  if (request.verbose) {
    trust_report(TRUST_MSG_VERIFIED, minisign_key_id_number(key.key_id), sig_path.c_str());
    trust_report(TRUST_MSG_TRUSTED_COMMENT, sig.trusted_comment.c_str());
  }
  image->fd = fd.release();
  image->device = before.st_dev;
  image->inode = before.st_ino;
  image->size = request.stream ? static_cast<off_t>(image->digests.image_size) : before.st_size;
  image->modified = before.st_mtim;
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
    trust_report(TRUST_MSG_CHANGED, image_path);
    return BK_FAILED;
  }
  return BK_OK;
}

void trust_release_image(TrustedImage* image) {
  if (image->fd >= 0) ::close(image->fd);
  image->fd = -1;
}
