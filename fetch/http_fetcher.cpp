// SPDX-License-Identifier: Apache-2.0
#include "fetch/http_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/report.h"
#include "common/result.h"
#include "fetch/fetch_texts.h"

namespace {

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The URL as it may appear in a line: without a user name or password.
std::string shown(const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  size_t host = scheme_end + 3;
  size_t path = url.find_first_of("/?#", host);
  size_t at = url.rfind('@', path == std::string::npos ? url.size() : path);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

// The headers of the response being received; the status line of each
// response (a redirect's too) starts a fresh record.
struct Response {
  long status = 0;
  bool has_content_range = false;
  std::string content_range;
  bool has_etag = false;
  std::string etag;
  std::string content_encoding;
  std::string last_modified;
};

}  // namespace

struct HttpFetcherState {
  FetchSettings settings;
  CURL* curl = nullptr;
  bool https = false;
  bool probed = false;
  uint64_t size = 0;
  std::string etag;           // as the probe saw it, empty when none came
  bool etag_strong = false;   // only a strong tag may go into If-Range
  std::string last_modified;  // compared when no tag came
  std::string effective_url;
  FetchStats stats;
  char error[CURL_ERROR_SIZE] = {};
  ~HttpFetcherState() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpFetcher::HttpFetcher() : state_(std::make_unique<HttpFetcherState>()) {}
HttpFetcher::~HttpFetcher() = default;

namespace {

enum class Ask { kProbe, kRange, kWhole };

struct Transfer {
  HttpFetcherState* st = nullptr;
  Ask ask = Ask::kRange;
  std::string url;  // for the lines
  uint64_t first = 0;
  uint64_t last = 0;      // inclusive, for kProbe and kRange
  uint64_t limit = 0;     // most body bytes accepted
  Response resp;
  bool checked = false;   // the headers were judged
  int fault = BK_OK;      // a refusal, its line printed: no further attempt
  bool retry_status = false;  // a status that a later attempt may not meet
  uint64_t got = 0;
  FetchDeliver deliver = nullptr;
  void* ctx = nullptr;
  bool refused = false;
  std::vector<uint8_t>* whole = nullptr;
};

size_t on_header(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (starts_with_nocase(line, "http/")) {
    t->resp = Response{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      long status = 0;
      for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 1000; ++i)
        status = status * 10 + (line[i] - '0');
      t->resp.status = status;
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  auto is = [&](std::string_view want) { return name.size() == want.size() && starts_with_nocase(name, want); };
  if (is("content-range")) {
    t->resp.has_content_range = true;
    t->resp.content_range.assign(value);
  } else if (is("etag")) {
    t->resp.has_etag = true;
    t->resp.etag.assign(value);
  } else if (is("content-encoding")) {
    t->resp.content_encoding.assign(value);
  } else if (is("last-modified")) {
    t->resp.last_modified.assign(value);
  }
  return n;
}

int refuse(Transfer* t, int result) {
  t->fault = result;
  return result;
}

// The statuses that refuse a ranged or probing request, or see the file
// changed, before its range is looked at: BK_OK to look at it.
int judge_status(Transfer* t, const std::string& url) {
  HttpFetcherState* st = t->st;
  const Response& r = t->resp;
  if (t->ask == Ask::kRange) {
    // The tag of the file the run began with: a different one (or a
    // different date where no tag came) is another file, whatever the
    // bytes look like.
    bool other = (r.has_etag && r.etag != st->etag) || (!st->etag.empty() && !r.has_etag && r.status == 200) ||
                 (st->etag.empty() && !st->last_modified.empty() && !r.last_modified.empty() &&
                  r.last_modified != st->last_modified);
    if (r.status == 200 || r.status == 416 || (r.status == 206 && other)) {
      if (r.status == 200 && !other && !st->etag_strong) {
        bk_report(FETCH_TEXT_NO_RANGES, url.c_str());
        return refuse(t, BK_FAILED);
      }
      bk_report(FETCH_TEXT_CHANGED, url.c_str());
      return refuse(t, BK_CHANGED);
    }
  }
  if (t->ask == Ask::kProbe) {
    if (r.status == 200) {
      bk_report(FETCH_TEXT_NO_RANGES, url.c_str());
      return refuse(t, BK_FAILED);
    }
    if (r.status == 416) {
      bk_report(FETCH_TEXT_EMPTY, url.c_str());
      return refuse(t, BK_FAILED);
    }
  }
  if (r.status != 206) {
    bk_report(FETCH_TEXT_STATUS, url.c_str(), r.status);
    return refuse(t, BK_FAILED);
  }
  return BK_OK;
}

// The range of a 206 answer against the one asked for, and its file's
// size against the run's; a probe learns the file from it.
int judge_range(Transfer* t, const std::string& url) {
  HttpFetcherState* st = t->st;
  const Response& r = t->resp;
  ContentRange cr;
  bool parsed = r.has_content_range && fetch_parse_content_range(r.content_range, &cr);
  // The probe asks for two bytes and takes one from a file of one.
  const uint64_t last = t->ask == Ask::kProbe && parsed && cr.complete == 1 ? 0 : t->last;
  if (!parsed || cr.first != t->first || cr.last != last) {
    bk_report(FETCH_TEXT_BAD_RANGE, url.c_str(), (unsigned long long)t->first, (unsigned long long)t->last,
              r.has_content_range ? r.content_range.c_str() : "no Content-Range");
    return refuse(t, BK_FAILED);
  }
  if (t->ask == Ask::kProbe) {
    st->size = cr.complete;
    st->etag = r.has_etag ? r.etag : std::string();
    st->etag_strong = r.has_etag && !starts_with_nocase(r.etag, "w/") && r.etag.size() >= 2 && r.etag.front() == '"';
    st->last_modified = r.last_modified;
  } else if (cr.complete != st->size) {
    bk_report(FETCH_TEXT_SIZE, url.c_str(), (unsigned long long)st->size, (unsigned long long)cr.complete);
    return refuse(t, BK_CHANGED);
  }
  return BK_OK;
}

// Judges the headers of the final response once, before its first body
// byte is taken: BK_OK to take the body, else the refusal (line printed)
// or a status worth another attempt.
int judge(Transfer* t) {
  t->checked = true;
  const Response& r = t->resp;
  const std::string url = shown(t->url);
  if (!r.content_encoding.empty() && !starts_with_nocase(r.content_encoding, "identity")) {
    bk_report(FETCH_TEXT_ENCODED, url.c_str(), r.content_encoding.c_str());
    return refuse(t, BK_FAILED);
  }
  if (r.status >= 500 || r.status == 408 || r.status == 429) {
    t->retry_status = true;
    return BK_FAILED;
  }
  if (t->ask == Ask::kWhole) {
    if (r.status == 200) return BK_OK;
    bk_report(FETCH_TEXT_STATUS, url.c_str(), r.status);
    return refuse(t, BK_FAILED);
  }
  if (const int status = judge_status(t, url); status != BK_OK) return status;
  return judge_range(t, url);
}

size_t on_body(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  if (!t->checked && judge(t) != BK_OK) return 0;
  if (t->fault != BK_OK || t->retry_status) return 0;
  if (n > t->limit - t->got) {
    bk_report(FETCH_TEXT_TOO_LONG, shown(t->url).c_str(), (unsigned long long)t->limit);
    t->fault = BK_FAILED;
    return 0;
  }
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (t->whole != nullptr) {
    t->whole->insert(t->whole->end(), bytes, bytes + n);
  } else if (t->ask == Ask::kRange) {
    if (!t->deliver(t->ctx, t->first + t->got, bytes, n)) {
      t->refused = true;
      return 0;
    }
  }
  t->got += n;
  return n;
}

// Failures that another connection may not meet: the network, a server
// that closed or stalled mid-answer, one that was restarting.
bool worth_retry(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const HttpFetcherState* st = static_cast<const HttpFetcherState*>(self);
  return st->settings.stop_requested != nullptr && st->settings.stop_requested() ? 1 : 0;
}

bool stop_requested(const HttpFetcherState* st) {
  return st->settings.stop_requested != nullptr && st->settings.stop_requested();
}

enum class Outcome { kDone, kRetry, kFailed };

// Sets one request up and performs it; *rc is what curl answered. False
// (after its line) when the If-Range header cannot be had.
bool request(Transfer* t, CURLcode* rc) {
  HttpFetcherState* st = t->st;
  CURL* c = st->curl;
  char range[64] = {};
  CurlList headers;
  std::string if_range;
  if (t->ask != Ask::kWhole) {
    snprintf(range, sizeof range, "%llu-%llu", (unsigned long long)t->first, (unsigned long long)t->last);
    if (t->ask == Ask::kRange && st->etag_strong) {
      if_range = "If-Range: " + st->etag;
      headers.list = curl_slist_append(nullptr, if_range.c_str());
      if (headers.list == nullptr) {
        bk_report(FETCH_TEXT_INIT, "out of memory");
        return false;
      }
    }
  }
  curl_easy_setopt(c, CURLOPT_URL, t->url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_RANGE, t->ask == Ask::kWhole ? nullptr : range);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  // Redirects are followed while the file is looked up; the ranges then
  // go to where that led, so a server cannot send part of a run elsewhere.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, t->ask == Ask::kRange ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, t);
  st->error[0] = 0;
  st->stats.requests++;
  *rc = curl_easy_perform(c);
  long connects = 0;
  if (curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) st->stats.connections += uint32_t(connects);
  st->stats.body_bytes += t->got;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  return true;
}

// What one performed request came to; *why names a failure worth another
// attempt.
Outcome outcome_of(Transfer* t, CURLcode rc, int* result, std::string* why) {
  HttpFetcherState* st = t->st;
  CURL* c = st->curl;
  if (t->fault != BK_OK) {
    *result = t->fault;
    return Outcome::kFailed;
  }
  if (t->refused) {
    *result = BK_FAILED;
    return Outcome::kFailed;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop_requested(st)) {
    *result = BK_STOPPED;
    return Outcome::kFailed;
  }
  // A body that never came (an error page without one) is judged now.
  if (rc == CURLE_OK && !t->checked && t->resp.status != 0 && judge(t) != BK_OK && t->fault != BK_OK) {
    *result = t->fault;
    return Outcome::kFailed;
  }
  if (t->retry_status) {
    *why = "server answered " + std::to_string(t->resp.status);
    return Outcome::kRetry;
  }
  const uint64_t want = t->ask == Ask::kWhole ? t->got : t->last - t->first + 1;
  if (rc == CURLE_OK && t->got == want) {
    char* effective = nullptr;
    if (t->ask == Ask::kProbe && curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr)
      st->effective_url = effective;
    *result = BK_OK;
    return Outcome::kDone;
  }
  if (rc == CURLE_OK || worth_retry(rc)) {
    *why = rc == CURLE_OK ? "closed early" : (st->error[0] ? st->error : curl_easy_strerror(rc));
    return Outcome::kRetry;
  }
  bk_report(FETCH_TEXT_TRANSFER, shown(t->url).c_str(), st->error[0] ? st->error : curl_easy_strerror(rc));
  *result = BK_FAILED;
  return Outcome::kFailed;
}

// One request; *why names a failure worth another attempt.
Outcome perform(Transfer* t, int* result, std::string* why) {
  CURLcode rc = CURLE_OK;
  if (!request(t, &rc)) {
    *result = BK_FAILED;
    return Outcome::kFailed;
  }
  return outcome_of(t, rc, result, why);
}

// Waits ms, in slices short enough for a stop request to end the wait.
// False when one did.
bool pause_ms(const HttpFetcherState* st, uint32_t ms) {
  constexpr uint32_t kSliceMs = 50;
  for (uint32_t done = 0; done < ms; done += kSliceMs) {
    if (stop_requested(st)) return false;
    const uint32_t slice = ms - done < kSliceMs ? ms - done : kSliceMs;
    timespec left{0, long(slice) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      if (stop_requested(st)) return false;
    }
  }
  return !stop_requested(st);
}

// Runs t until its range is complete, reopening after a drop at the first
// byte not yet delivered.
int run_with_retries(Transfer* t) {
  HttpFetcherState* st = t->st;
  const FetchSettings& s = st->settings;
  uint32_t misses = 0;
  for (;;) {
    if (t->ask == Ask::kRange) t->limit = t->last - t->first + 1;
    int result = BK_FAILED;
    std::string why;
    Outcome o = perform(t, &result, &why);
    curl_easy_setopt(st->curl, CURLOPT_FRESH_CONNECT, 0L);
    if (o != Outcome::kRetry) return result;
    if (t->ask == Ask::kRange && t->got > 0) {
      // Resumed at the first byte not delivered; progress starts the count
      // of attempts afresh.
      t->first += t->got;
      misses = 0;
    } else if (t->whole != nullptr) {
      t->whole->clear();  // a small file is fetched again from its start
    }
    t->got = 0;
    misses++;
    if (misses >= s.attempts) {
      bk_report(FETCH_TEXT_GAVE_UP, shown(t->url).c_str(), (unsigned long long)t->first, misses);
      return BK_FAILED;
    }
    // The first attempt after a drop goes at once (a server that closes
    // every few megabytes is otherwise fine); each further one in a row
    // waits twice as long as the one before.
    uint32_t wait = 0;
    if (misses > 1) {
      uint64_t w = uint64_t(s.backoff_first_ms) << std::min<uint32_t>(misses - 2, 20);
      wait = uint32_t(std::min<uint64_t>(w, s.backoff_max_ms));
    }
    bk_report(FETCH_TEXT_REOPEN, shown(t->url).c_str(), (unsigned long long)t->first, why.c_str(), wait,
              misses + 1, s.attempts);
    st->stats.reopens++;
    // A fresh connection: the old one may be half-closed or stalled.
    curl_easy_setopt(st->curl, CURLOPT_FRESH_CONNECT, 1L);
    if (!pause_ms(st, wait)) return BK_STOPPED;
    t->checked = false;
    t->retry_status = false;
    t->resp = Response{};
  }
}

}  // namespace

bool fetch_is_url(const char* text) {
  return text != nullptr && (starts_with_nocase(text, "http://") || starts_with_nocase(text, "https://"));
}

int fetch_open(HttpFetcher* f, const FetchSettings& settings) {
  HttpFetcherState* st = f->state();
  st->settings = settings;
  if (!fetch_is_url(settings.url.c_str())) {
    bk_report(FETCH_TEXT_SCHEME, shown(settings.url).c_str());
    return BK_FAILED;
  }
  st->https = starts_with_nocase(settings.url, "https://");
  st->curl = curl_easy_init();
  if (st->curl == nullptr) {
    bk_report(FETCH_TEXT_INIT, "curl_easy_init failed");
    return BK_FAILED;
  }
  CURL* c = st->curl;
  const FetchSettings& s = st->settings;
  // Every option is checked: a libcurl without one of them (no TLS, no
  // protocol list) must not quietly fetch with less care.
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption o, auto v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, o, v);
  };
  set(CURLOPT_ERRORBUFFER, st->error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // An https run stays on https through every redirect.
  set(CURLOPT_REDIR_PROTOCOLS_STR, st->https ? "https" : "http,https");
  set(CURLOPT_MAXREDIRS, long(s.max_redirects));
  set(CURLOPT_CONNECTTIMEOUT, long(s.connect_seconds));
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, long(s.stall_seconds));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_USERAGENT, s.user_agent.c_str());
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(st));
  if (!s.cacert.empty()) {
    // The private CA replaces the system's store instead of joining it.
    set(CURLOPT_CAINFO, s.cacert.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (rc != CURLE_OK) {
    bk_report(FETCH_TEXT_INIT, curl_easy_strerror(rc));
    return BK_FAILED;
  }
  return BK_OK;
}

int fetch_probe(HttpFetcher* f) {
  HttpFetcherState* st = f->state();
  if (st->probed) return BK_OK;
  Transfer t;
  t.st = st;
  t.ask = Ask::kProbe;
  t.url = st->settings.url;
  // Two bytes, not one: busybox's httpd reads the end of "bytes=0-0" as
  // absent and answers with the whole file.
  t.first = 0;
  t.last = 1;
  t.limit = 2;
  int r = run_with_retries(&t);
  if (r != BK_OK) return r;
  if (st->effective_url.empty()) st->effective_url = st->settings.url;
  st->probed = true;
  return BK_OK;
}

uint64_t fetch_size(HttpFetcher* f) { return f->state()->size; }
const std::string& fetch_effective_url(HttpFetcher* f) { return f->state()->effective_url; }
const FetchStats& fetch_stats(HttpFetcher* f) { return f->state()->stats; }

int fetch_ranges(HttpFetcher* f, const std::vector<ByteRange>& ranges, FetchDeliver deliver, void* ctx) {
  HttpFetcherState* st = f->state();
  int r = fetch_probe(f);
  if (r != BK_OK) return r;
  for (const ByteRange& range : fetch_coalesce(ranges)) {
    // A chunk list signed for another file than the server holds asks
    // for bytes it does not have.
    if (range.offset >= st->size || range.length > st->size - range.offset) {
      bk_report(FETCH_TEXT_BEYOND, shown(st->effective_url).c_str(), (unsigned long long)range.offset,
                (unsigned long long)(range.offset + range.length - 1), (unsigned long long)st->size);
      return BK_FAILED;
    }
    Transfer t;
    t.st = st;
    t.ask = Ask::kRange;
    t.url = st->effective_url;
    t.first = range.offset;
    t.last = range.offset + range.length - 1;
    t.limit = range.length;
    t.deliver = deliver;
    t.ctx = ctx;
    r = run_with_retries(&t);
    if (r != BK_OK) return r;
  }
  return BK_OK;
}

int fetch_whole(HttpFetcher* f, const std::string& url, size_t max, std::vector<uint8_t>* out) {
  HttpFetcherState* st = f->state();
  out->clear();
  if (!fetch_is_url(url.c_str())) {
    bk_report(FETCH_TEXT_SCHEME, shown(url).c_str());
    return BK_FAILED;
  }
  Transfer t;
  t.st = st;
  t.ask = Ask::kWhole;
  t.url = url;
  t.limit = max;
  t.whole = out;
  return run_with_retries(&t);
}
