// SPDX-License-Identifier: Apache-2.0
// The signature and chunk list of an image to be fetched, checked with no
// byte of the image: each way they can fail, with its one line, and the
// chunk list handed out only when all of it holds.
#include "trust/remote_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/trust/minisign_fixture.h"
#include "trust/companion.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// With signed_comment empty the global signature covers the comment shown. Otherwise it covers
// signed_comment, which gives a file whose visible comment was never signed.
TestSignature commented(const std::string& comment, const std::string& signed_comment = "") {
  TestSignature t;
  t.comment = comment;
  t.signed_comment = signed_comment;
  return t;
}

TEST(RemoteCheck, TheChunkListCountsOnlyWhenTheKeyVouchesForIt) {
  TempDir dir;
  // The seeds fix the ids that the "another key" line prints. Seed 1 gives the bytes 01 to 08,
  // printed from the last to the first as 807060504030201 with no leading zero; seed 9 gives 09 to
  // 10 (hex), printed as 100F0E0D0C0B0A09.
  const TestKey maker = make_test_key(1), other = make_test_key(9);
  {
    // The inner block closes the stream, so the key is on disk before the check opens it.
    std::ofstream key(dir.file("maker.pub"));
    key << public_key_text(maker);
  }
  Companion list;
  // Three full chunks and one of 5 bytes, hence the four digests of 32 bytes below.
  list.chunks.image_size = 3 * 65536 + 5;
  list.chunks.digests.assign(4 * 32, 0x11);
  CompanionHeader h{};
  h.position = 128;
  h.bytes[0] = 0xEB;
  list.headers.push_back(h);
  const std::vector<uint8_t> companion = trust_companion_bytes(list);
  std::vector<uint8_t> altered = companion;
  // The digests start at byte 32, so byte 40 lies in that of chunk 0. The list still has its
  // proper form, and only its own digest in the trusted comment reveals the change.
  altered[40] ^= 1;  // a chunk's digest
  const std::vector<uint8_t> garbage = bytes_of("not a chunk list");
  const std::string vouching = "timestamp:1\tfile:fw.rom\thashed\t" + trust_companion_field(companion);
  const std::vector<uint8_t> image = {1, 2, 3};  // what the file signature covers: never looked at here

  // The garbage is named by its correct digest in a signed comment, so it passes the signature and
  // digest checks and is refused by the parser of the list. A line that ends in a comma is only
  // the start of what is printed.
  struct Case {
    const char* what;
    std::string signature;
    const std::vector<uint8_t>* companion;
    std::string line;  // "" for accepted
  } const cases[] = {
      {"a signature by mkrom --sign", signature_text(maker, image, commented(vouching)), &companion, ""},
      {"another key", signature_text(other, image, commented(vouching)), &companion,
       "signature made with another key,100F0E0D0C0B0A09!=807060504030201,URL.minisig\n"},
      {"a trusted comment that was not signed",
       signature_text(maker, image, commented(vouching, "timestamp:1")), &companion,
       "trusted comment does not match its signature,URL.minisig\n"},
      {"a signature without a chunk list", signature_text(maker, image), &companion,
       "a signed image fetched from a URL needs the chunk list that mkrom --sign writes beside its "
       "signature,URL.minisig\n"},
      {"a chunk list changed on the way", signature_text(maker, image, commented(vouching)), &altered,
       "chunk list does not match its signature,URL.minisig.chunks\n"},
      {"something else signed as a chunk list",
       signature_text(maker, image, commented("timestamp:1\t" + trust_companion_field(garbage))), &garbage,
       "invalid chunk list,"},
      {"no signature at all", "<html>Not Found</html>\n", &companion, "invalid signature,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> sig = bytes_of(c.signature);
    Companion out;
    int result = BK_FAILED;
    const std::string printed = capture_stdout([&] {
      result = trust_check_remote({dir.file("maker.pub").c_str(), &sig, "URL.minisig", c.companion,
                                   "URL.minisig.chunks", false},
                                  &out);
    });
    if (c.line.empty()) {
      EXPECT_EQ(result, BK_OK);
      EXPECT_EQ(printed, "");
      EXPECT_EQ(out.chunks.image_size, list.chunks.image_size);
      EXPECT_EQ(out.chunks.digests, list.chunks.digests);
      ASSERT_EQ(out.headers.size(), 1u);
      EXPECT_EQ(out.headers[0].position, 128u);
    } else {
      EXPECT_EQ(result, BK_FAILED);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test;
      // the count of newlines below then makes sure that nothing follows that one line.
      EXPECT_EQ(printed.rfind(c.line, 0), 0u) << printed;
      EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    }
  }
}

}  // namespace
