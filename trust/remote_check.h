// SPDX-License-Identifier: Apache-2.0
// The check of a signed image that is not at hand (one to be fetched from
// a URL): its signature and its chunk list, fetched first, are checked
// before any byte of the image is. The public key must vouch for the
// trusted comment, and the comment must name the chunk list's own digest;
// the chunk list then vouches for every block header and for the digest of
// every chunk, which the reader of the image compares each chunk with as
// it arrives. The signature of the whole file is not checked: that would
// take all of it, and the chunks cover every byte of it already. A
// signature without a chunk list (minisign -S) is refused for that reason.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "trust/companion.h"

struct TrustRemoteRequest {
  const char* public_key_path;
  const std::vector<uint8_t>* signature;  // the .minisig file's bytes
  const char* signature_name;             // where it came from, for the lines
  const std::vector<uint8_t>* companion;  // the chunk list's bytes
  const char* companion_name;
  bool verbose;  // print the key and the trusted comment
};

// BK_OK with *out holding the checked chunk list, or BK_FAILED after one
// line that says why.
int trust_check_remote(const TrustRemoteRequest& request, Companion* out);
