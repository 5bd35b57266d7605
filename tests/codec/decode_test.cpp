// SPDX-License-Identifier: Apache-2.0
#include "codec/decode.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "codec/scramble.h"
#include "format/format.h"
#include "tests/codec/codec_fixtures.h"
#include "tests/support/capture.h"
#include "tests/support/scramble_with.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The stored form of a whole payload, positions counted from its first
// byte, written straight from the format (not through the chunk encoders).
Bytes stored_form(uint32_t cypher, const Bytes& plain) {
  return stored_form_by_the_rule(scramble_table, plain, cypher);
}

// An image with some bytes before the payload, so offsets matter.
constexpr int32_t kLead = 144;

Bytes image_with(const Bytes& stored) {
  Bytes image = pattern_bytes(kLead, 99);
  image.insert(image.end(), stored.begin(), stored.end());
  return image;
}

struct Decoded {
  int32_t result;
  std::string printed;
  Bytes output;
};

Decoded decode(uint32_t cypher, const Bytes& image, int32_t offset, uint32_t length) {
  UniqueFd in = temp_fd(image);
  UniqueFd out = temp_fd(Bytes(10, 0xEE));  // codec_decode_to_file writes from position 0
  Decoded d{};
  errno = 0;
  d.printed = capture_stdout(
      [&] { d.result = codec_decode_to_file(CodecPayload{cypher, offset, length}, PlainImage(in.get()), out.get()); });
  d.output = fd_bytes(out.get());
  return d;
}

TEST(Decode, UnchangedTypesDeliverTheStoredBytes) {
  const Bytes plain = pattern_bytes(65536 + 777);
  for (uint32_t cypher : {0u, 2u, 128u, 129u}) {
    Decoded d = decode(cypher, image_with(plain), kLead, uint32_t(plain.size()));
    EXPECT_EQ(d.result, int32_t(plain.size())) << cypher;
    EXPECT_EQ(d.printed, "") << cypher;
    EXPECT_EQ(d.output, plain) << cypher;
  }
}

TEST(Decode, ScrambledTypesDecodeAcrossChunks) {
  // 65536 + 40: the second chunk starts again at table position 0 and holds
  // one complete group and 8 loose bytes.
  for (size_t n : {size_t(65536 + 40), size_t(3 * 65536 + 1), size_t(31)}) {
    const Bytes plain = pattern_bytes(n, 5);
    for (uint32_t cypher : {3u, 4u}) {
      Decoded d = decode(cypher, image_with(stored_form(cypher, plain)), kLead, uint32_t(n));
      EXPECT_EQ(d.result, int32_t(n)) << cypher << " " << n;
      EXPECT_EQ(d.printed, "") << cypher << " " << n;
      EXPECT_EQ(d.output, plain) << cypher << " " << n;
    }
  }
}

// The decoder reads no further than the stored length: the bytes after it
// are padding and the next block, which the block's check value does not
// cover. A payload that claims less than its stream needs fails as cut.
TEST(Decode, Cypher1PayloadReadsNoFurtherThanItsStoredLength) {
  const Bytes plain = compressible_bytes(100000);
  const Bytes stored = lzma_payload(plain);
  Decoded whole = decode(ROM_BLK_CT_CYPHER1, image_with(stored), kLead, uint32_t(stored.size()));
  EXPECT_EQ(whole.result, int32_t(plain.size()));
  EXPECT_EQ(whole.printed, "");
  EXPECT_EQ(whole.output, plain);
  for (uint32_t claimed : {0u, 12u, 13u, 18u, uint32_t(stored.size()) - 1}) {
    Decoded d = decode(ROM_BLK_CT_CYPHER1, image_with(stored), kLead, claimed);
    EXPECT_EQ(d.result, -14) << claimed;
    EXPECT_NE(d.printed.find("failed to decode by cypher1!\n"), std::string::npos) << claimed;
    EXPECT_LT(d.output.size(), plain.size()) << claimed;
  }
}

TEST(Decode, ZeroLengthCopiesNothing) {
  for (uint32_t cypher : {0u, 2u, 3u, 4u, 128u, 129u}) {
    Decoded d = decode(cypher, image_with(pattern_bytes(100)), kLead, 0);
    EXPECT_EQ(d.result, 0) << cypher;
    EXPECT_EQ(d.printed, "") << cypher;
    EXPECT_EQ(d.output, Bytes(10, 0xEE)) << cypher;
  }
}

TEST(Decode, TruncatedPayloadFailsForEveryTypeAndKeepsWhatWasCopied) {
  const Bytes plain = pattern_bytes(70000);
  struct Case {
    uint32_t cypher;
    Bytes stored;
  };
  const Bytes lzma = lzma_payload(compressible_bytes(100000));
  const Case cases[] = {{0, plain}, {2, plain}, {128, plain}, {129, plain},
                        {3, stored_form(3, plain)}, {4, stored_form(4, plain)}};
  for (const Case& c : cases) {
    // The image holds 70000 of the 80000 stored bytes: across a chunk boundary.
    Decoded d = decode(c.cypher, image_with(c.stored), kLead, 80000);
    EXPECT_EQ(d.result, -14) << c.cypher;
    EXPECT_EQ(d.printed, "failed to copy file,No data available\n") << c.cypher;
    EXPECT_EQ(d.output, plain) << c.cypher;
  }
  // An LZMA stream that the image cuts off fails in the decoder.
  Decoded d = decode(ROM_BLK_CT_CYPHER1, image_with(Bytes(lzma.begin(), lzma.begin() + lzma.size() / 2)), kLead, 0);
  EXPECT_LT(d.result, 0);
}

TEST(Decode, InvalidTypeWritesNothing) {
  for (uint32_t cypher : {5u, 127u, 130u}) {
    Decoded d = decode(cypher, image_with(pattern_bytes(100)), kLead, 100);
    EXPECT_EQ(d.result, -14);
    EXPECT_EQ(d.printed, "invalid cypher type," + std::to_string(cypher) + "\n");
    EXPECT_EQ(d.output, Bytes(10, 0xEE));
  }
}

TEST(Decode, OutputThatRefusesTheDataFailsTheBlock) {
  const Bytes image = image_with(pattern_bytes(1000));
  UniqueFd in = temp_fd(image);
  UniqueFd full(open("/dev/full", O_WRONLY));
  ASSERT_TRUE(full.valid());
  struct Case {
    uint32_t cypher;
    const char* printed;
  };
  const Case cases[] = {
      {0, "failed to write copy file,No space left on device\n"
          "failed to copy file,No space left on device\n"},
      {129, "failed to write copy file,No space left on device\n"
            "failed to copy file,No space left on device\n"},
      {2, "failed to write copy file,No space left on device\n"},
      {4, "failed to write copy file,No space left on device\n"},
  };
  for (const Case& c : cases) {
    int32_t result = 0;
    std::string printed = capture_stdout(
        [&] { result = codec_decode_to_file(CodecPayload{c.cypher, kLead, 1000}, PlainImage(in.get()), full.get()); });
    EXPECT_EQ(result, -14) << c.cypher;
    EXPECT_EQ(printed, c.printed) << c.cypher;
  }
}

// What a payload decodes to before it is decoded: the stored length for the
// types that keep it, the LZMA header's claim, or why there is none. The
// image does not move: the walk reads on from where it stands.
TEST(Decode, DecodedSizeBeforeDecoding) {
  const Bytes plain = compressible_bytes(5000);
  LzmaEncodeOptions open;
  open.open_size = true;
  Bytes refused = lzma_payload(plain);
  refused[0] = 225;  // properties past the decoder's last (9 * 5 * 5 - 1)
  struct Case {
    const char* name;
    uint32_t cypher;
    Bytes stored;
    uint32_t length;  // 0: the stored size
    CodecSizeAnswer answer;
    uint64_t size;
  };
  const Case cases[] = {
      {"stored as is", 0, pattern_bytes(300), 0, CODEC_SIZE_KNOWN, 300},
      {"cypher3", 3, pattern_bytes(300), 0, CODEC_SIZE_KNOWN, 300},
      {"outside the table", 77, pattern_bytes(300), 0, CODEC_SIZE_KNOWN, 300},
      {"lzma, size in its header", 1, lzma_payload(plain), 0, CODEC_SIZE_KNOWN, plain.size()},
      {"lzma, open size", 1, lzma_payload(plain, open), 0, CODEC_SIZE_OPEN, UINT64_MAX},
      {"lzma, properties refused", 1, refused, 0, CODEC_SIZE_REFUSED, plain.size()},
      {"lzma, shorter than its header", 1, lzma_payload(plain), 12, CODEC_SIZE_UNREADABLE, UINT64_MAX},
  };
  for (const Case& c : cases) {
    UniqueFd in = temp_fd(image_with(c.stored));
    ASSERT_EQ(lseek(in.get(), 7, SEEK_SET), 7);
    const uint32_t length = c.length != 0 ? c.length : uint32_t(c.stored.size());
    uint64_t size = 0;
    EXPECT_EQ(codec_decoded_size(CodecPayload{c.cypher, kLead, length}, PlainImage(in.get()), &size), c.answer) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), 7) << c.name;
  }
}

}  // namespace
