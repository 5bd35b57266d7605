// SPDX-License-Identifier: Apache-2.0
// Every line the HTTP fetcher prints, in one place. The URL is the one the
// user gave (or the one a redirect led to), never with what curl adds.
#pragma once

inline constexpr const char* FETCH_TEXT_SCHEME = "unsupported URL,'%s' (http:// and https:// only)\n";
inline constexpr const char* FETCH_TEXT_INIT = "failed to set up HTTP,%s\n";
inline constexpr const char* FETCH_TEXT_TRANSFER = "failed to fetch %s,%s\n";
inline constexpr const char* FETCH_TEXT_STATUS = "failed to fetch %s,server answered %ld\n";
inline constexpr const char* FETCH_TEXT_NO_RANGES =
    "failed to fetch %s,the server does not serve byte ranges (fetch the whole image and install it from a file or "
    "a pipe)\n";
inline constexpr const char* FETCH_TEXT_BAD_RANGE = "failed to fetch %s,asked for bytes %llu-%llu, server sent '%s'\n";
inline constexpr const char* FETCH_TEXT_SIZE = "failed to fetch %s,its size changed from %llu to %llu bytes\n";
inline constexpr const char* FETCH_TEXT_CHANGED = "failed to fetch %s,the file changed on the server during the run\n";
inline constexpr const char* FETCH_TEXT_ENCODED = "failed to fetch %s,the server sent it encoded (%s)\n";
inline constexpr const char* FETCH_TEXT_TOO_LONG = "failed to fetch %s,the server sent more than %llu bytes\n";
inline constexpr const char* FETCH_TEXT_BEYOND = "failed to fetch %s,bytes %llu-%llu lie beyond its %llu bytes\n";
inline constexpr const char* FETCH_TEXT_EMPTY = "failed to fetch %s,the file is empty\n";
inline constexpr const char* FETCH_TEXT_REOPEN = "connection to %s lost at byte %llu (%s), reopening in %u ms, attempt %u of %u\n";
inline constexpr const char* FETCH_TEXT_GAVE_UP = "failed to fetch %s,gave up at byte %llu after %u attempts\n";
