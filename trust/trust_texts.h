// SPDX-License-Identifier: Apache-2.0
// Every line that the signature check prints, in one place. Each refusal is
// one line and names the file it is about; "%m" is the reason the system
// gave.
#pragma once

inline constexpr const char* TRUST_MSG_INIT = "failed to initialise libsodium\n";
inline constexpr const char* TRUST_MSG_KEY_OPEN = "failed to read public key,%m,%s\n";
inline constexpr const char* TRUST_MSG_KEY_INVALID = "invalid public key,%s,%s\n";
inline constexpr const char* TRUST_MSG_SIG_OPEN = "failed to read signature,%m,%s\n";
inline constexpr const char* TRUST_MSG_SIG_INVALID = "invalid signature,%s,%s\n";
inline constexpr const char* TRUST_MSG_KEY_ID = "signature made with another key,%llX!=%llX,%s\n";
inline constexpr const char* TRUST_MSG_IMAGE_OPEN = "failed to open rom or block,%m,%s\n";
inline constexpr const char* TRUST_MSG_KEY_KIND = "public key is not a regular file,%s\n";
inline constexpr const char* TRUST_MSG_SIG_KIND = "signature is not a regular file,%s\n";
inline constexpr const char* TRUST_MSG_IMAGE_KIND = "signed image is not a regular file,%s\n";
inline constexpr const char* TRUST_MSG_COMPANION_KIND = "chunk list is not a regular file,%s\n";
inline constexpr const char* TRUST_MSG_IMAGE_READ = "failed to read image for its signature,%m,%s\n";
inline constexpr const char* TRUST_MSG_IMAGE_TOO_LARGE = "image too large for a legacy signature,%llu,%s\n";
inline constexpr const char* TRUST_MSG_LEGACY_TOO_LARGE =
    "legacy signature refused for an image of %llu bytes (above %llu MiB),%s: sign it with minisign's default (prehashed, -S without -l)\n";
inline constexpr const char* TRUST_MSG_COMPANION_OPEN = "failed to read chunk list,%m,%s\n";
inline constexpr const char* TRUST_MSG_COMPANION_BAD = "chunk list does not match its signature,%s\n";
inline constexpr const char* TRUST_MSG_COMPANION_INVALID = "invalid chunk list,%s,%s\n";
inline constexpr const char* TRUST_MSG_STREAM_NEEDS_COMPANION =
    "a signed image read from standard input needs the chunk list that mkrom --sign writes beside its signature,%s\n";
inline constexpr const char* TRUST_MSG_REMOTE_NEEDS_COMPANION =
    "a signed image fetched from a URL needs the chunk list that mkrom --sign writes beside its signature,%s\n";
inline constexpr const char* TRUST_MSG_STREAM_NEEDS_SIGNATURE =
    "a signed image read from standard input needs --signature FILE\n";
// The usual cause: the image was rebuilt, its old signature files kept.
inline constexpr const char* TRUST_MSG_SIZE_DIFFERS =
    "image is not the size its chunk list signs,%llu!=%llu,%s: it was rebuilt or changed after it was signed; sign "
    "it again (mkrom --sign, or minisign -S)\n";
inline constexpr const char* TRUST_MSG_BAD_SIGNATURE = "signature does not match image,%s\n";
inline constexpr const char* TRUST_MSG_BAD_COMMENT = "trusted comment does not match its signature,%s\n";
inline constexpr const char* TRUST_MSG_CHANGED = "image changed after its signature was checked,%s\n";
// Key ids are shown as minisign shows them: hexadecimal, without leading
// zeros. -V, after a valid signature:
inline constexpr const char* TRUST_MSG_VERIFIED = "signature ok,key %llX,%s\n";
inline constexpr const char* TRUST_MSG_TRUSTED_COMMENT = "trusted comment:%s\n";
