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
};

// Opens and checks the image. BK_OK with *image holding its descriptor, or
// BK_FAILED after one line that says why (nothing is left open).
int trust_check_image(const TrustRequest& request, TrustedImage* image);

// BK_OK when the descriptor and the path still show the file as it was
// checked (same device, inode, size and modification time), else BK_FAILED
// after one line.
int trust_image_unchanged(const TrustedImage& image, const char* image_path);

void trust_release_image(TrustedImage* image);
