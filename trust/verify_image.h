// SPDX-License-Identifier: Apache-2.0
// The signature check before a mode acts on an image: the image is opened
// once, checked through that descriptor, and the mode then reads the same
// descriptor, so that what was checked is what is shown, extracted or
// installed. A file that is replaced, grows, shrinks or is written between
// the check and the work is refused.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "common/result.h"
#include "trust/chunk_digests.h"
#include "trust/companion.h"

struct TrustRequest {
  const char* image_path;
  const char* public_key_path;
  const char* signature_path;  // null: image_path + ".minisig"
  bool verbose;                // print the key and the trusted comment
  // The image is a stream (standard input, image_path "-"): read forward
  // once, so it needs the signed companion and signature_path.
  bool stream = false;
  // The mode reads only the headers of the block walk (show info without a
  // data check): only their chunks' digests are recorded.
  bool headers_only = false;
};

struct TrustedImage {
  int fd = -1;  // owned; closed by trust_release_image
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  // The trusted comment, vouched for by the key (trust/comment_version.h
  // reads the image's version from it).
  std::string trusted_comment;
  // Recorded while the signature was checked; every later read of the
  // image is compared with them (trust/verified_reader.h).
  ChunkDigests digests;
  // With the signed companion: the check read only the signature and the
  // companion, and the image is read once; the block headers the walk will
  // meet, vouched for, so that a pre-flight can look at every block before
  // the first byte of a stream is written.
  bool one_pass = false;
  std::vector<CompanionHeader> headers;
};

// Legacy signatures ("Ed") sign the file itself, which has to be held in
// memory whole: above this size they are refused (with a line that says to
// sign prehashed), so that whoever knows a key id cannot make burnkit
// allocate an image's size. 64 MiB holds every image of a small device.
inline constexpr unsigned long long TRUST_LEGACY_MAX = 64ull << 20;

// Opens and checks the image. BK_OK with *image holding its descriptor, or
// BK_FAILED after one line that says why (nothing is left open). With a
// companion named by the trusted comment (IMAGE.minisig.chunks, beside the
// signature), only the signature and the companion are checked here and
// the image's chunks as they are read; otherwise the whole image is hashed
// here and its chunk digests recorded. For a stream, the descriptor is a
// duplicate of standard input.
int trust_check_image(const TrustRequest& request, TrustedImage* image);

// BK_OK when the descriptor and the path still show the file as it was
// checked (same device, inode, size and modification time), else BK_FAILED
// after one line.
int trust_image_unchanged(const TrustedImage& image, const char* image_path);

void trust_release_image(TrustedImage* image);
