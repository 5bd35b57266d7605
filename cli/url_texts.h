// SPDX-License-Identifier: Apache-2.0
// The lines of an installation from a URL.
#pragma once

// Printf-style formats for refusing, planning and reporting an installation from a URL; each
// caller's arguments must match the conversions in order and width, so 64-bit counts are cast to
// unsigned long long for %llu.
inline constexpr char CLI_MSG_URL_NOT_BUILT[] =
    "refused: this burnkit was built without installing from a URL: fetch the image and install it from a file\n";
inline constexpr char CLI_MSG_URL_NEEDS_KEY[] =
    "refused: an image from a URL is installed only when signed: give --pubkey KEY\n";
inline constexpr char CLI_MSG_URL_EXECUTE_ONLY[] = "refused: a URL is installed with -e only\n";
inline constexpr char CLI_MSG_URL_OPTION_ONLY[] = "refused: %s is for -e URL only\n";
inline constexpr char CLI_MSG_URL_BACKGROUND[] = "refused: -h with a URL: the download would leave the terminal\n";
inline constexpr char CLI_MSG_URL_SLOT[] =
    "refused: --slot with a URL: fetch the image and install it into the slot from a file\n";
inline constexpr char CLI_MSG_BAD_SIZE[] = "refused: %s '%s' is no size (bytes, or a number with K, M or G)\n";
// %m takes errno, so the report must directly follow the failed open or read.
inline constexpr char CLI_MSG_URL_SIGNATURE_READ[] = "failed to read %s,%m\n";
inline constexpr char CLI_MSG_URL_PLAN[] = "download %.1f MiB of %.1f MiB (%llu of %llu chunks), write %llu erase blocks\n";
// Only a plan strictly above the limit is refused; one equal to it goes ahead.
inline constexpr char CLI_MSG_URL_TOO_MUCH[] =
    "refused: the plan downloads %llu bytes, more than --max-download %llu: nothing was written\n";
// The server's size comes first, then the signed list's.
inline constexpr char CLI_MSG_URL_SIZE[] = "refused: %s is %llu bytes, its chunk list says %llu: nothing was written\n";
inline constexpr char CLI_MSG_URL_NO_MEMORY[] = "failed to malloc the reader of %s\n";
inline constexpr char CLI_MSG_URL_DOWNLOADED[] =
    "downloaded %llu bytes in %u requests (%u reopened), %llu chunks fetched again, %llu rebuilt from the device\n";
// Done, planned, percent: the percentage is capped, so 300 bytes of 200 planned prints "download
// 300 200 100", and a plan of 0 bytes gives 100.
inline constexpr char CLI_MSG_URL_PROGRESS[] = "download %llu %llu %llu\n";
inline constexpr char CLI_MSG_URL_WHOLE[] =
    "block %d (%s): fetched whole: its partition holds the decoded data, not its stored form\n";
