// SPDX-License-Identifier: Apache-2.0
// The fetcher against a small server on 127.0.0.1 that misbehaves in one
// way at a time: every answer either yields exactly the bytes of the file
// asked for, each delivered once and in order, or a refusal that says why.
#include "fetch/http_fetcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/result.h"
#include "tests/support/capture.h"
#include "tests/support/range_server.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64_t kChunk = 65536;
constexpr size_t kFileSize = 16 * kChunk + 1000;  // a short last chunk

// What the fetcher delivered: every byte once, in file order.
struct Collected {
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> seen;
  uint64_t next = 0;  // where the current stretch must go on
  bool in_order = true;
  bool twice = false;
};

bool collect(void* ctx, uint64_t offset, const uint8_t* data, size_t n) {
  Collected* c = static_cast<Collected*>(ctx);
  if (offset < c->next) c->in_order = false;
  c->next = offset + n;
  for (size_t i = 0; i < n; ++i) {
    if (c->seen[offset + i]) c->twice = true;
    c->seen[offset + i] = 1;
    c->bytes[offset + i] = data[i];
  }
  return true;
}

// Chunks 0-2, 5, 9-10 and the short last one: four requests once
// coalesced.
std::vector<ByteRange> wanted() {
  std::vector<ByteRange> r;
  for (uint64_t chunk : {9, 0, 1, 2, 5, 10}) r.push_back({chunk * kChunk, kChunk});
  r.push_back({16 * kChunk, 1000});
  return r;
}
uint64_t wanted_bytes() { return 6 * kChunk + 1000; }

class HttpFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only: no proxy from the environment comes between.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(v);
    file_ = pattern_bytes(kFileSize, 7);
    FILE* f = fopen(dir_.file("fw.rom").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(file_.data(), 1, file_.size(), f), file_.size());
    fclose(f);
    settings_.backoff_first_ms = 1;
    settings_.backoff_max_ms = 5;
    settings_.attempts = 4;
  }
  bool serve(const std::string& fault) {
    std::string why;
    bool ok = server_.start(dir_.path(), fault, &why);
    EXPECT_TRUE(ok) << why;
    settings_.url = server_.url("fw.rom");
    return ok;
  }

  TempDir dir_;
  std::vector<uint8_t> file_;
  RangeServer server_;
  FetchSettings settings_;
};

TEST_F(HttpFetch, EachServerFaultEndsInTheFileOrARefusal) {
  struct Case {
    const char* fault;
    int result;
    const char* line;  // in what was printed ("" for nothing)
    int reopens;       // -1: some
  } const cases[] = {
      {"none", BK_OK, "", 0},
      {"drop:100000", BK_OK, "lost at byte", -1},
      {"stall:100000", BK_OK, "lost at byte 99998 (Operation too slow", 1},  // the probe took two
      {"busy:2", BK_OK, "server answered 503", 2},
      {"redirect", BK_OK, "", 0},
      {"noranges", BK_FAILED, "does not serve byte ranges", 0},
      {"badrange", BK_FAILED, "asked for bytes 0-1, server sent 'bytes 1-2/1049576'", 0},
      {"overlong", BK_FAILED, "sent more than", 0},
      {"encoded", BK_FAILED, "sent it encoded (gzip)", 0},
      {"replace:2", BK_CHANGED, "changed on the server during the run", 0},
      {"redirect-file", BK_FAILED, "Protocol \"file\" not supported", 0},
      {"error", BK_FAILED, "server answered 404", 0},
      {"drop:0", BK_FAILED, "gave up at byte 0 after 4 attempts", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    RangeServer server;
    std::string why;
    ASSERT_TRUE(server.start(dir_.path(), c.fault, &why)) << why;
    // The replacing fault rewrote the file: each case starts from the
    // same one.
    FILE* f = fopen(dir_.file("fw.rom").c_str(), "wb");
    ASSERT_EQ(fwrite(file_.data(), 1, file_.size(), f), file_.size());
    fclose(f);
    FetchSettings s = settings_;
    s.url = server.url("fw.rom");
    // Only the stalled server is given up on quickly: a busy machine may
    // pause any transfer for a moment.
    if (std::string(c.fault).starts_with("stall")) s.stall_seconds = 2;
    HttpFetcher fetcher;
    Collected got;
    got.bytes.assign(kFileSize, 0);
    got.seen.assign(kFileSize, 0);
    int result = BK_FAILED;
    std::string out = capture_stdout([&] {
      ASSERT_EQ(fetch_open(&fetcher, s), BK_OK);
      result = fetch_ranges(&fetcher, wanted(), collect, &got);
    });
    EXPECT_EQ(result, c.result) << out;
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    const FetchStats& stats = fetch_stats(&fetcher);
    if (c.reopens >= 0) {
      EXPECT_EQ(stats.reopens, uint32_t(c.reopens)) << out;
    } else {
      EXPECT_GT(stats.reopens, 0u) << out;
    }
    EXPECT_TRUE(got.in_order);
    EXPECT_FALSE(got.twice);
    if (c.result != BK_OK) continue;
    for (const ByteRange& r : wanted())
      for (uint64_t i = r.offset; i < r.offset + r.length; ++i)
        ASSERT_TRUE(got.seen[i] && got.bytes[i] == file_[i]) << "byte " << i;
    size_t delivered = 0;
    for (uint8_t b : got.seen) delivered += b;
    EXPECT_EQ(delivered, wanted_bytes());
    // Resumed at the exact byte: nothing asked for came twice, whatever
    // the drops (the probe's two bytes aside).
    EXPECT_EQ(stats.body_bytes, wanted_bytes() + 2) << out;
    RangeServer::Counts counts = server.counts();
    EXPECT_EQ(counts.sent, (long long)(wanted_bytes() + 2)) << server.log();
    if (c.reopens == 0) {
      // The probe, the redirect's first answer, four coalesced ranges:
      // all on one kept-alive connection.
      EXPECT_EQ(counts.connections, 1) << server.log();
      EXPECT_EQ(counts.requests, std::string(c.fault) == "redirect" ? 6 : 5) << server.log();
    }
  }
}

// A stop requested while the server sends nothing at all ends the fetch:
// no stall limit to wait out (it is set beyond any test's time here).
std::atomic<bool> stop_flag{false};
bool stop_now() { return stop_flag.load(); }
bool collect_then_stop(void* ctx, uint64_t offset, const uint8_t* data, size_t n) {
  Collected* c = static_cast<Collected*>(ctx);
  collect(ctx, offset, data, n);
  uint64_t delivered = 0;
  for (uint8_t b : c->seen) delivered += b;
  if (delivered >= 99998) stop_flag = true;  // where the server stalls (after the probe's two)
  return true;
}

TEST_F(HttpFetch, AStopRequestEndsAStalledFetch) {
  ASSERT_TRUE(serve("stall:100000"));
  stop_flag = false;
  settings_.stall_seconds = 100000;
  settings_.stop_requested = stop_now;
  HttpFetcher fetcher;
  Collected got;
  got.bytes.assign(kFileSize, 0);
  got.seen.assign(kFileSize, 0);
  ASSERT_EQ(fetch_open(&fetcher, settings_), BK_OK);
  std::string out =
      capture_stdout([&] { EXPECT_EQ(fetch_ranges(&fetcher, wanted(), collect_then_stop, &got), BK_STOPPED); });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(stop_flag.load());
  EXPECT_EQ(fetch_stats(&fetcher).reopens, 0u);
}

TEST_F(HttpFetch, RangesCarryTheTagOfTheFirstAnswer) {
  ASSERT_TRUE(serve("none"));
  HttpFetcher fetcher;
  Collected got;
  got.bytes.assign(kFileSize, 0);
  got.seen.assign(kFileSize, 0);
  ASSERT_EQ(fetch_open(&fetcher, settings_), BK_OK);
  ASSERT_EQ(fetch_ranges(&fetcher, {{kChunk, 10}}, collect, &got), BK_OK);
  EXPECT_EQ(fetch_size(&fetcher), kFileSize);
  std::string log = server_.log();
  // The probe asks without a tag; the range with the one it learnt.
  EXPECT_NE(log.find("range=bytes=0-1 if_range=- status=206 sent=2"), std::string::npos) << log;
  EXPECT_NE(log.find("range=bytes=65536-65545 if_range=\""), std::string::npos) << log;
}

TEST_F(HttpFetch, SmallFilesComeWholeAndWithinTheirLimit) {
  std::vector<uint8_t> sig = pattern_bytes(300, 3);
  FILE* f = fopen(dir_.file("fw.rom.minisig").c_str(), "wb");
  ASSERT_EQ(fwrite(sig.data(), 1, sig.size(), f), sig.size());
  fclose(f);
  ASSERT_TRUE(serve("none"));
  HttpFetcher fetcher;
  ASSERT_EQ(fetch_open(&fetcher, settings_), BK_OK);
  std::vector<uint8_t> got;
  EXPECT_EQ(fetch_whole(&fetcher, server_.url("fw.rom.minisig"), 300, &got), BK_OK);
  EXPECT_EQ(got, sig);
  std::string out = capture_stdout([&] {
    EXPECT_EQ(fetch_whole(&fetcher, server_.url("fw.rom.minisig"), 299, &got), BK_FAILED);
    EXPECT_EQ(fetch_whole(&fetcher, server_.url("absent.minisig"), 300, &got), BK_FAILED);
  });
  const std::string base = server_.url("");
  EXPECT_EQ(out, "failed to fetch " + base + "fw.rom.minisig,the server sent more than 299 bytes\n" +
                     "failed to fetch " + base + "absent.minisig,server answered 404\n");
}

// A server whose certificate no system store vouches for: refused unless
// its CA file is given, and then still refused when it redirects to plain
// http.
TEST_F(HttpFetch, CertificatesAreCheckedAndHttpsStaysHttps) {
  const std::string cert = dir_.file("cert.pem"), key = dir_.file("key.pem");
  const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(system(make_cert.c_str()), 0);
  struct Case {
    const char* fault;
    bool cacert;
    int result;
    const char* line;
  } const cases[] = {
      {"none", false, BK_FAILED, "SSL certificate problem"},
      {"none", true, BK_OK, ""},
      {"redirect-plain", true, BK_FAILED, "Protocol \"http\" not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.cacert ? " with its CA" : ""));
    RangeServer server;
    std::string why;
    ASSERT_TRUE(server.start_tls(dir_.path(), c.fault, cert, key, &why)) << why;
    FetchSettings s = settings_;
    s.url = server.url("fw.rom");
    if (c.cacert) s.cacert = cert;
    HttpFetcher fetcher;
    Collected got;
    got.bytes.assign(kFileSize, 0);
    got.seen.assign(kFileSize, 0);
    int result = BK_OK;
    std::string out = capture_stdout([&] {
      ASSERT_EQ(fetch_open(&fetcher, s), BK_OK);
      result = fetch_ranges(&fetcher, {{0, 100}}, collect, &got);
    });
    EXPECT_EQ(result, c.result) << out;
    if (*c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    if (c.result == BK_OK) {
      EXPECT_TRUE(std::equal(file_.begin(), file_.begin() + 100, got.bytes.begin()));
    }
    // The downgrade is refused before a plain request is made.
    if (std::string(c.fault) == "redirect-plain") {
      EXPECT_EQ(server.counts().requests, 1) << server.log();
    }
  }
}

TEST(HttpFetchUrl, OnlyHttpAndHttpsAreFetched) {
  struct Case {
    const char* url;
    bool ok;
  } const cases[] = {
      {"http://127.0.0.1/fw.rom", true},   {"HTTPS://127.0.0.1/fw.rom", true},
      {"file:///etc/passwd", false},       {"ftp://127.0.0.1/fw.rom", false},
      {"127.0.0.1/fw.rom", false},         {"http:/127.0.0.1/fw.rom", false},
      {"gopher://127.0.0.1/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetch_is_url(c.url), c.ok) << c.url;
    HttpFetcher fetcher;
    FetchSettings s;
    s.url = c.url;
    std::string out = capture_stdout([&] { EXPECT_EQ(fetch_open(&fetcher, s), c.ok ? BK_OK : BK_FAILED); });
    EXPECT_EQ(out, c.ok ? "" : std::string("unsupported URL,'") + c.url + "' (http:// and https:// only)\n");
  }
  // A password in the URL stays out of every line.
  HttpFetcher fetcher;
  FetchSettings s;
  s.url = "ftp://user:secret@127.0.0.1/fw.rom";
  std::string out = capture_stdout([&] { fetch_open(&fetcher, s); });
  EXPECT_EQ(out, "unsupported URL,'ftp://127.0.0.1/fw.rom' (http:// and https:// only)\n");
}

}  // namespace
