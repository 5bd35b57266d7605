// SPDX-License-Identifier: Apache-2.0
// The parsers of minisign's files: what a well-formed file yields, and a
// refusal with its reason for every kind of damage an untrusted file can
// carry.
#include "trust/minisign_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/trust/minisign_fixture.h"
#include "trust/sign_image.h"

namespace {

// Returns nullptr when the text parses, else the reason for the refusal. The size is passed along
// with the bytes, so a zero byte inside the text reaches the parser instead of ending it.
const char* parse_public(const std::string& text, MinisignPublicKey* key) {
  return minisign_parse_public_key(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key);
}
const char* parse_signature(const std::string& text, MinisignSignature* sig) {
  return minisign_parse_signature(reinterpret_cast<const uint8_t*>(text.data()), text.size(), sig);
}
const char* parse_secret(const std::string& text, MinisignSecretKey* key) {
  return minisign_parse_secret_key(reinterpret_cast<const uint8_t*>(text.data()), text.size(), key);
}

// The lines of a text, so a case can replace one.
std::string with_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // An index past the last line throws, so a case cannot silently test the unchanged text.
  lines.at(index) = line;
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Builds the 158 bytes of an unencrypted key: 6 bytes of algorithm marks, 48 zeros, the id (8),
// the secret key (64) and the checksum (32). The kdf bytes are only a label here: with "Sc" the
// key behind them is still in the clear, so a refusal of such a text rests on the label alone.
std::string secret_key_text(const TestKey& k, const char kdf[2], bool zero_checksum) {
  std::vector<uint8_t> b = {'E', 'd', uint8_t(kdf[0]), uint8_t(kdf[1]), 'B', '2'};
  b.resize(b.size() + 32 + 8 + 8, 0);
  b = cat(cat(b, k.id, 8), k.sk, 64);
  uint8_t chk[32] = {};
  if (!zero_checksum) {
    // The checksum covers the key algorithm, the id and the secret key, 74 bytes in all. The kdf
    // bytes are outside it, so changing them leaves the checksum right and a case meets the check
    // it is meant for.
    std::vector<uint8_t> covered = cat(cat({'E', 'd'}, k.id, 8), k.sk, 64);
    crypto_generichash_blake2b(chk, 32, covered.data(), covered.size(), nullptr, 0);
  }
  b = cat(b, chk, 32);
  return "untrusted comment: minisign encrypted secret key\n" + b64(b) + "\n";
}

TEST(MinisignFormat, ReadsWhatTheFilesHold) {
  const TestKey k = make_test_key(0x10);
  MinisignPublicKey pub;
  ASSERT_EQ(parse_public(public_key_text(k), &pub), nullptr);
  EXPECT_EQ(std::memcmp(pub.key_id, k.id, 8), 0);
  EXPECT_EQ(std::memcmp(pub.key, k.pk, 32), 0);
  // The id's first byte is the lowest of the number: the bytes 10, 11 up to 17 (hex) read as
  // 0x1716151413121110.
  EXPECT_EQ(minisign_key_id_number(pub.key_id), 0x1716151413121110ull);

  const std::vector<uint8_t> file = pattern_bytes(100);
  for (const char* alg : {"ED", "Ed"}) {
    TestSignature t;
    t.algorithm = alg;
    // The tab and the trailing blank must survive parsing. The global signature covers the comment
    // byte for byte, so a parser that trimmed it would yield a text that no longer verifies.
    t.comment = "a comment\twith a tab and a trailing blank ";
    MinisignSignature sig;
    const std::string text = signature_text(k, file, t);
    ASSERT_EQ(parse_signature(text, &sig), nullptr) << alg;
    EXPECT_EQ(sig.prehashed, std::string(alg) == "ED");
    EXPECT_EQ(sig.trusted_comment, t.comment);
    EXPECT_EQ(std::memcmp(sig.key_id, k.id, 8), 0);
    // Written back, the same file comes out.
    EXPECT_EQ(minisign_signature_text(sig, "signature from minisign secret key"), text);
  }

  // Line ends of an editor that writes CR LF.
  std::string crlf;
  for (char c : public_key_text(k)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(parse_public(crlf, &pub), nullptr);

  // Several carriage returns before a line end are all line end, so the
  // trusted comment is the signed text and survives being written back.
  TestSignature t;
  t.comment = "signed comment";
  std::string crs;
  // The written-back text is compared with the one that has plain line ends, so a carriage return
  // left in any of the parsed fields would show up here.
  for (char c : signature_text(k, file, t)) crs += c == '\n' ? std::string("\r\r\r\n") : std::string(1, c);
  MinisignSignature sig;
  ASSERT_EQ(parse_signature(crs, &sig), nullptr);
  EXPECT_EQ(sig.trusted_comment, t.comment);
  EXPECT_EQ(minisign_signature_text(sig, "signature from minisign secret key"), signature_text(k, file, t));

  MinisignSecretKey sec;
  // Both forms of the checksum are accepted: 32 zero bytes, and the real hash of the key.
  EXPECT_EQ(parse_secret(secret_key_text(k, "\0\0", true), &sec), nullptr);
  EXPECT_EQ(parse_secret(secret_key_text(k, "\0\0", false), &sec), nullptr);
  EXPECT_EQ(std::memcmp(sec.key, k.sk, 64), 0);
}

TEST(MinisignFormat, RefusesDamagedPublicKeys) {
  const TestKey k = make_test_key(1);
  const std::string good = public_key_text(k);
  // With 31 key bytes this makes 2 + 8 + 31 = 41 bytes, one less than a public key line holds. It
  // is valid base64, so only the length can give it away.
  std::vector<uint8_t> short_key = cat({'E', 'd'}, k.id, 8);
  short_key = cat(short_key, k.pk, 31);
  // The right length of 42 bytes, but marked with the letters of a prehashed signature. The line
  // decodes, and the refusal has to come from the algorithm check.
  std::vector<uint8_t> other_alg = cat(cat({'E', 'D'}, k.id, 8), k.pk, 32);
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "no untrusted comment line"},
      {"no comment prefix", with_line(good, 0, "comment: x"), "no untrusted comment line"},
      {"comment only", "untrusted comment: x\n", "line 2 is not a base64 key"},
      {"a character outside base64", with_line(good, 1, "RWQ*" + b64(cat({'E', 'd'}, k.id, 8)).substr(4)),
       "line 2 is not a base64 key"},
      {"31 key bytes", with_line(good, 1, b64(short_key)), "line 2 is not a base64 key"},
      {"missing padding", with_line(good, 1, b64(cat(short_key, k.pk, 1)) + "=="), "line 2 is not a base64 key"},
      {"a blank inside", with_line(good, 1, " " + b64(cat(cat({'E', 'd'}, k.id, 8), k.pk, 32))),
       "line 2 is not a base64 key"},
      {"not Ed25519", with_line(good, 1, b64(other_alg)), "not an Ed25519 key"},
      {"text after the key", good + "more\n", "text after the key"},
      {"a zero byte", good + std::string(1, '\0'), "binary data (a zero byte)"},
      {"a huge line", "untrusted comment: " + std::string(5000, 'A') + "\n", "file too large"},
  };
  for (const Case& c : cases) {
    MinisignPublicKey key;
    const char* why = parse_public(c.text, &key);
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_STREQ(why, c.reason) << c.name;
  }
}

TEST(MinisignFormat, RefusesDamagedSignatures) {
  const TestKey k = make_test_key(2);
  const std::string good = signature_text(k, pattern_bytes(10));
  // 2 + 8 + 64 = 74 bytes is the length of a real signature line, so this one gets past the length
  // check and fails on its algorithm letters.
  std::vector<uint8_t> odd_alg = cat(cat({'E', 'x'}, k.id, 8), k.sk, 64);  // 64 bytes that stand for a signature
  // The first line holds "trusted comment:" too, inside "untrusted comment:" at position 2, so the
  // case that cuts the text before the trusted comment searches from 10. The ELF literal is split
  // because E would otherwise be read as another digit of the hex escape, and its length of 7 is
  // given because it contains a zero byte.
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"empty", "", "no untrusted comment line"},
      {"one line", "untrusted comment: x\n", "line 2 is not a base64 signature"},
      {"a short signature", with_line(good, 1, b64(cat({'E', 'D'}, k.id, 8))), "line 2 is not a base64 signature"},
      {"an unknown algorithm", with_line(good, 1, b64(odd_alg)), "unknown signature algorithm"},
      {"no trusted comment", good.substr(0, good.find("trusted comment:", 10)), "no trusted comment line"},
      {"a wrong prefix", with_line(good, 2, "trusted: x"), "no trusted comment line"},
      {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "line 4 is not a base64 signature"},
      {"a short global signature", with_line(good, 3, b64(std::vector<uint8_t>(63, 1))),
       "line 4 is not a base64 signature"},
      {"text after it", good + "\nx\n", "text after the signature"},
      {"binary junk", std::string("\x7f" "ELF\0\1\2", 7), "binary data (a zero byte)"},
      {"a huge trusted comment", with_line(good, 2, "trusted comment: " + std::string(20000, 'c')),
       "file too large"},
  };
  for (const Case& c : cases) {
    MinisignSignature sig;
    const char* why = parse_signature(c.text, &sig);
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_STREQ(why, c.reason) << c.name;
  }
  // Blank lines at the end are no damage.
  MinisignSignature sig;
  EXPECT_EQ(parse_signature(good + "\n\n", &sig), nullptr);
}

TEST(MinisignFormat, RefusesSecretKeysItCannotSignWith) {
  const TestKey k = make_test_key(3);
  // The same seed gives the same id, but the key pair is random each time, so other differs from k
  // in its keys alone.
  TestKey other = make_test_key(3);
  TestKey mixed = k;  // the seed of one key with the public half of another
  // The second 32 bytes of an Ed25519 secret key in libsodium are its public key. The text made
  // from mixed has a zero checksum, which the parser accepts, so only the comparison of the two
  // halves can refuse it.
  std::memcpy(mixed.sk + 32, other.pk, 32);
  std::string bad_checksum = secret_key_text(k, "\0\0", false);
  {
    // The same key with its checksum computed over another key.
    std::string other_text = secret_key_text(other, "\0\0", false);
    std::vector<uint8_t> a(200), b(200);
    size_t la = 0, lb = 0;
    const std::string l1 = bad_checksum.substr(bad_checksum.find('\n') + 1);
    const std::string l2 = other_text.substr(other_text.find('\n') + 1);
    // The length leaves out the final newline: with no characters to ignore and no end pointer,
    // libsodium fails on any character outside base64, and la would not hold the 158 bytes that
    // the copy below counts back from.
    sodium_base642bin(a.data(), a.size(), l1.data(), l1.size() - 1, nullptr, &la, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    sodium_base642bin(b.data(), b.size(), l2.data(), l2.size() - 1, nullptr, &lb, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // The checksum is the last 32 bytes, so everything before it stays that of k.
    std::memcpy(a.data() + la - 32, b.data() + lb - 32, 32);
    a.resize(la);
    bad_checksum = "untrusted comment: x\n" + b64(a) + "\n";
  }
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"a password", secret_key_text(k, "Sc", false),
       "the key is protected by a password (remove it with minisign -C -W, or make one with minisign -G -W)"},
      {"an unknown protection", secret_key_text(k, "Xy", false), "unknown key protection"},
      {"a wrong checksum", bad_checksum, "checksum mismatch (a damaged key)"},
      {"halves of two keys", secret_key_text(mixed, "\0\0", true),
       "its two halves do not belong together (a damaged key)"},
      {"a public key", public_key_text(k), "line 2 is not a base64 secret key"},
  };
  for (const Case& c : cases) {
    MinisignSecretKey key;
    const char* why = parse_secret(c.text, &key);
    ASSERT_NE(why, nullptr) << c.name;
    EXPECT_STREQ(why, c.reason) << c.name;
  }
}

// The secret key mkrom --sign reads: of its largest size it is read and
// signs; one byte more is refused whole, never read up to the limit.
TEST(MinisignFormat, SecretKeyFilesAreBoundedInSize) {
  const TestKey k = make_test_key(5);
  TempDir dir;
  const std::string path = dir.file("maker.key");
  for (const size_t size : {MINISIGN_KEY_FILE_MAX, MINISIGN_KEY_FILE_MAX + 1}) {
    SCOPED_TRACE(size);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the key is loaded. The padding is newlines, which the parser skips, so the two files
    // differ in size alone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << padded_to(secret_key_text(k, "\0\0", false), size);
    MinisignSecretKey key;
    // Starts at -1 so that the 0 expected below proves the call has set it. A file that is too
    // large also gives 0: the refusal is told by the returned reason.
    int error = -1;
    const char* why = trust_load_secret_key(path.c_str(), &key, &error);
    EXPECT_EQ(error, 0);
    if (size == MINISIGN_KEY_FILE_MAX) {
      EXPECT_EQ(why, nullptr) << why;
      EXPECT_EQ(std::memcmp(key.key, k.sk, sizeof k.sk), 0);
    } else {
      EXPECT_STREQ(why, "file too large");
    }
  }
}

}  // namespace
