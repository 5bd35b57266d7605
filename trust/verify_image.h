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

struct TrustRequest {
  const char* image_path;
  const char* public_key_path;
  const char* signature_path;  // null: image_path + ".minisig"
  int verbose;                 // print the key and the trusted comment
};

struct TrustedImage {
  int fd = -1;  // owned; closed by trust_release_image
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  // Recorded while the signature was checked; every later read of the
  // image is compared with them (trust/verified_source.h).
  ChunkDigests digests;
};

// Legacy signatures ("Ed") sign the file itself, which has to be held in
// memory whole: above this size they are refused (with a line that says to
// sign prehashed), so that whoever knows a key id cannot make burnkit
// allocate an image's size. 64 MiB holds every image of a small device.
inline constexpr unsigned long long TRUST_LEGACY_MAX = 64ull << 20;

// Opens and checks the image. BK_OK with *image holding its descriptor, or
// BK_FAILED after one line that says why (nothing is left open).
int trust_check_image(const TrustRequest& request, TrustedImage* image);

// BK_OK when the descriptor and the path still show the file as it was
// checked (same device, inode, size and modification time), else BK_FAILED
// after one line.
int trust_image_unchanged(const TrustedImage& image, const char* image_path);

void trust_release_image(TrustedImage* image);
