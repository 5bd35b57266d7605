// SPDX-License-Identifier: Apache-2.0
// Reads byte ranges of one file on an HTTP or HTTPS server, for the image
// reader that installs from a URL. One connection is kept open and reused
// for every request; ranges that touch are asked for as one. Every answer
// is checked against the question: 206 with a Content-Range naming exactly
// the bytes asked for, of a file of the size first seen, under the same
// entity tag (sent as If-Range, so a file replaced on the server answers
// with the whole new file, which is refused, instead of mixing two files).
// A connection that drops or stalls is reopened and the range resumed at
// the first byte not yet delivered, after a growing pause, until a number
// of attempts in a row brought nothing.
//
// A server that answers a range request with the whole file (200) is
// refused: reading a whole image to keep a few chunks of it is what a
// pipe into the stream mode already does, checked chunk by chunk, and a
// refusal says so instead of downloading far more than the plan said.
//
// Only http:// and https:// are fetched, redirects included, and an https
// URL is never redirected to plain http. Certificates are checked against
// the system's store or the one CA file given; nothing turns that off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fetch/byte_range.h"

struct FetchSettings {
  std::string url;
  // PEM file of the certificate authorities to trust in place of the
  // system's store (a private CA); empty for the system's store.
  std::string cacert;
  std::string user_agent = "burnkit";
  // Attempts in a row that deliver nothing before a range is given up;
  // an attempt that moved the range on starts the count afresh, so a
  // server that drops every few megabytes is followed to the end.
  uint32_t attempts = 6;
  // Pause before the second attempt in a row, doubled for each further one
  // up to the maximum: a server that restarts gets the time to come back.
  uint32_t backoff_first_ms = 250;
  uint32_t backoff_max_ms = 8000;
  // A connection that moves no byte for this long counts as dropped.
  uint32_t stall_seconds = 30;
  uint32_t connect_seconds = 30;
  uint32_t max_redirects = 5;
  // Asked while a transfer runs (at least once a second, a stalled one
  // too) and before every reopening: true ends the fetch with BK_STOPPED
  // and no line of its own, so that a stop requested by a signal is not
  // kept waiting by the network. Null: never.
  bool (*stop_requested)() = nullptr;
};

struct FetchStats {
  uint64_t body_bytes = 0;  // bytes of response bodies received, redelivered ones included
  uint32_t requests = 0;
  uint32_t reopens = 0;  // attempts after a drop or a stall
  uint32_t connections = 0;
};

// Receives the bytes of a range in file order, at their offset in the
// file. False stops the fetch (the caller's own failure, reported by it).
using FetchDeliver = bool (*)(void* ctx, uint64_t offset, const uint8_t* data, size_t n);

struct HttpFetcherState;

class HttpFetcher {
 public:
  HttpFetcher();
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;
  HttpFetcherState* state() { return state_.get(); }

 private:
  std::unique_ptr<HttpFetcherState> state_;
};

// True for a text that names an http:// or https:// URL (either case): the
// command line tells a URL from a file name by it.
bool fetch_is_url(const char* text);

// Checks settings.url's scheme and sets up the connection; nothing is sent
// yet. BK_OK, or BK_FAILED after its line.
int fetch_open(HttpFetcher* f, const FetchSettings& settings);

// Asks for the first two bytes of settings.url to learn the file's size and
// entity tag, following redirects; later range requests go straight to
// where they led, and a redirect there is refused. fetch_ranges probes
// first when this was not called. BK_OK, or BK_FAILED after its line.
int fetch_probe(HttpFetcher* f);

// The size of the file fetch_probe found.
uint64_t fetch_size(HttpFetcher* f);
// The URL the requests go to after redirects.
const std::string& fetch_effective_url(HttpFetcher* f);
const FetchStats& fetch_stats(HttpFetcher* f);

// Fetches the ranges (coalesced first) and hands every byte to deliver
// exactly once, range after range in file order. BK_OK; BK_CHANGED when
// the file changed on the server; BK_STOPPED on request; BK_FAILED after
// its line, or when deliver refused (its own line).
int fetch_ranges(HttpFetcher* f, const std::vector<ByteRange>& ranges, FetchDeliver deliver, void* ctx);

// Fetches a whole small file (a signature, a chunk list) of at most max
// bytes over the same connection, following redirects: url is absolute.
// BK_OK with *out filled, or BK_FAILED after its line.
int fetch_whole(HttpFetcher* f, const std::string& url, size_t max, std::vector<uint8_t>* out);
