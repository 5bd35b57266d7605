// SPDX-License-Identifier: Apache-2.0
// The reader of a signed image on a server: the whole image read through
// it is the signed image, held chunks come from the device and nothing of
// them from the server, and a server that hands out other bytes gets no
// byte of them past the reader.
#include "fetch/reader/remote_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/range_server.h"
#include "tests/support/temp_dir.h"
#include "trust/chunk_digests.h"

namespace {

constexpr uint64_t kChunk = TRUST_CHUNK_SIZE;

struct Device {
  const std::vector<uint8_t>* image;  // what the device holds, laid out as the image
  const Companion* c;
};

bool device_stored(void* ctx, size_t block, uint64_t offset, uint8_t* out, size_t n) {
  Device* d = static_cast<Device*>(ctx);
  const uint64_t payload = d->c->headers[block].position + 128;
  std::memcpy(out, d->image->data() + payload + offset, n);
  return true;
}

class RemoteReader : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(v);
    image_ = rom_build_image(ImageRom{}, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "boot", pattern_bytes(300001, 1)),
                                          image_block(1, ROM_BLK_TYPE_NAND_RAW, "root", pattern_bytes(2000003, 2))});
    ASSERT_TRUE(rom_write_file(dir_.file("fw.rom"), image_));
    UniqueFd fd(open(dir_.file("fw.rom").c_str(), O_RDONLY));
    c_.chunks.image_size = image_.size();
    for (uint64_t k = 0; k < trust_chunk_count(image_.size()); ++k) {
      uint8_t d[TRUST_CHUNK_DIGEST_BYTES];
      trust_chunk_digest(image_.data() + k * kChunk, trust_chunk_length(image_.size(), k), d);
      c_.chunks.digests.insert(c_.chunks.digests.end(), d, d + sizeof d);
    }
    ASSERT_EQ(trust_collect_headers(fd.get(), image_.size(), &c_.headers), BK_OK);
  }
  bool serve(const std::string& fault) {
    std::string why;
    const bool ok = server_.start(dir_.path(), fault, &why);
    EXPECT_TRUE(ok) << why;
    FetchSettings s;
    s.url = server_.url("fw.rom");
    s.backoff_first_ms = 1;
    EXPECT_EQ(fetch_open(&fetcher_, s), BK_OK);
    return ok;
  }
  // Reads the whole image through reader, piece by piece as the walk and
  // the decoders do; the bytes, or what ended the reading.
  std::vector<uint8_t> read_all(ImageReader& reader, int* error) {
    std::vector<uint8_t> out(reader.size());
    *error = 0;
    uint64_t at = 0;
    while (at < out.size()) {
      const ssize_t n = reader.read_at(at, out.data() + at, std::min<uint64_t>(100000, out.size() - at));
      if (n <= 0) {
        *error = n < 0 ? errno : -1;
        out.resize(at);
        break;
      }
      at += uint64_t(n);
    }
    return out;
  }

  TempDir dir_;
  std::vector<uint8_t> image_;
  Companion c_;
  RangeServer server_;
  HttpFetcher fetcher_;
};

TEST_F(RemoteReader, HeldChunksComeFromTheDeviceAndTheRestInMegabyteRuns) {
  ASSERT_TRUE(serve("none"));
  // The device holds the image but for one byte of the second block.
  std::vector<uint8_t> held = image_;
  const uint64_t changed = c_.headers[1].position + 128 + 1500000;
  held[changed] ^= 1;
  Device d{&held, &c_};
  const TrustChunkPlan plan = trust_plan_chunks(c_, trust_chunks_read(c_, {true, true}), device_stored, &d);
  ASSERT_EQ(plan.use[0], TRUST_CHUNK_FETCH);  // the ROM header's
  ASSERT_EQ(plan.use[changed / kChunk], TRUST_CHUNK_FETCH);
  EXPECT_EQ(plan.fetch_chunks, 2u);
  RemoteImageReader reader(&fetcher_, &c_, &plan.use, device_stored, &d);
  ASSERT_TRUE(reader.ready());
  int error = 0;
  EXPECT_EQ(read_all(reader, &error), image_);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(reader.stats().fetched_bytes, 2 * kChunk);
  EXPECT_EQ(reader.stats().rebuilt_chunks, trust_chunk_count(image_.size()) - 2);
  // The probe and the two chunks; none of what the device held.
  EXPECT_EQ(server_.counts().requests, 3) << server_.log();

  // A first installation: everything fetched, a megabyte per request.
  std::vector<uint8_t> all_fetch(trust_chunk_count(image_.size()), TRUST_CHUNK_FETCH);
  RemoteImageReader first(&fetcher_, &c_, &all_fetch, device_stored, &d);
  EXPECT_EQ(read_all(first, &error), image_);
  EXPECT_EQ(first.stats().fetched_bytes, image_.size());
  EXPECT_EQ(first.stats().rebuilt_chunks, 0u);
  EXPECT_EQ(server_.counts().requests, 3 + int((trust_chunk_count(image_.size()) + 15) / 16)) << server_.log()
                                                                                                 << image_.size();
}

// The server's file is not the signed one from chunk 5 on: chunks before
// it are handed out, chunk 5 is fetched once more and then refused, and
// nothing after it is read.
TEST_F(RemoteReader, AChunkThatDiffersFromItsDigestTwiceEndsTheReading) {
  std::vector<uint8_t> served = image_;
  served[5 * kChunk + 10] ^= 0x80;
  ASSERT_TRUE(rom_write_file(dir_.file("fw.rom"), served));
  ASSERT_TRUE(serve("none"));
  std::vector<uint8_t> all_fetch(trust_chunk_count(image_.size()), TRUST_CHUNK_FETCH);
  Device d{&image_, &c_};
  RemoteImageReader reader(&fetcher_, &c_, &all_fetch, device_stored, &d);
  int error = 0;
  const std::vector<uint8_t> got = read_all(reader, &error);
  EXPECT_EQ(error, EBADMSG);
  ASSERT_EQ(got.size(), 5 * kChunk);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), image_.begin()));
  EXPECT_TRUE(reader.changed());
  EXPECT_EQ(reader.changed_at(), 5 * kChunk);
  EXPECT_EQ(reader.stats().refetched_chunks, 1u);
  // Refused for good: a later read gets nothing either.
  uint8_t byte;
  EXPECT_EQ(reader.read_at(0, &byte, 1), -1);
}

// A chunk list signed for a longer file than the server holds: the chunks
// the server has are handed out, the first it lacks ends the reading.
TEST_F(RemoteReader, ChunksBeyondTheServersFileEndTheReading) {
  std::vector<uint8_t> shorter(image_.begin(), image_.begin() + 20 * kChunk);
  ASSERT_TRUE(rom_write_file(dir_.file("fw.rom"), shorter));
  ASSERT_TRUE(serve("none"));
  std::vector<uint8_t> fetch_all(trust_chunk_count(image_.size()), TRUST_CHUNK_FETCH);
  Device d{&image_, &c_};
  RemoteImageReader reader(&fetcher_, &c_, &fetch_all, device_stored, &d);
  int error = 0;
  std::vector<uint8_t> got;
  const std::string out = capture_stdout([&] { got = read_all(reader, &error); });
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(got.size(), 16 * kChunk);  // the first megabyte; the second run reaches past the end
  EXPECT_TRUE(std::equal(got.begin(), got.end(), image_.begin()));
  EXPECT_EQ(out, "failed to fetch " + server_.url("fw.rom") + ",bytes 1048576-2097151 lie beyond its 1310720 bytes\n");
}

// The file replaced on the server between two requests: the If-Range of the
// next one brings the whole new file, which is refused as changed.
TEST_F(RemoteReader, AFileReplacedOnTheServerIsRefusedAsChanged) {
  ASSERT_TRUE(serve("replace:2"));  // after the probe and the first run
  std::vector<uint8_t> all_fetch(trust_chunk_count(image_.size()), TRUST_CHUNK_FETCH);
  Device d{&image_, &c_};
  RemoteImageReader reader(&fetcher_, &c_, &all_fetch, device_stored, &d);
  int error = 0;
  std::vector<uint8_t> got;
  const std::string out = capture_stdout([&] { got = read_all(reader, &error); });
  EXPECT_EQ(error, EBADMSG);
  EXPECT_EQ(got.size(), 16 * kChunk);
  EXPECT_TRUE(reader.changed());
  EXPECT_NE(out.find("the file changed on the server during the run"), std::string::npos) << out;
}

}  // namespace
