// SPDX-License-Identifier: Apache-2.0
// The version field of a trusted comment, as mkrom --sign writes it and
// slot mode reads it.
#include <gtest/gtest.h>

#include "trust/comment_version.h"
#include "trust/sign_image.h"

namespace {

TEST(CommentVersion, WrittenAfterTheDefaultFieldsAndReadBack) {
  const std::string comment = trust_comment_with_version(trust_default_comment(1700000000, "fw.rom"), "1.4.2");
  EXPECT_EQ(comment, "timestamp:1700000000\tfile:fw.rom\thashed\tversion:1.4.2");
  std::string version;
  // The appended chunks field puts the version in the middle of the comment, so its value has to
  // end at the next tab and not at the end of the text.
  ASSERT_TRUE(trust_comment_version(comment + "\tchunks:00ff", &version));
  EXPECT_EQ(version, "1.4.2");
  // An empty version adds nothing, not even the tab.
  EXPECT_EQ(trust_comment_with_version("timestamp:1", ""), "timestamp:1");
}

TEST(CommentVersion, NoneOrAnAmbiguousOneIsNoVersion) {
  // Two version fields yield none, even when both say 1.2. In the last two texts version: follows
  // a letter or a blank instead of a tab, so it is part of the file field.
  for (const char* comment : {"timestamp:1\tfile:fw.rom\thashed", "", "version:", "timestamp:1\tversion:\thashed",
                              "version:1.2\tversion:1.3", "timestamp:1\tfile:x\tversion:1.2\tversion:1.2",
                              "timestamp:1\tfile:xversion:1.2", "timestamp:1\tfile:x version:9"}) {
    std::string version;
    EXPECT_FALSE(trust_comment_version(comment, &version)) << comment;
  }
  std::string version;
  ASSERT_TRUE(trust_comment_version("version:2.0", &version));  // the first field
  EXPECT_EQ(version, "2.0");
}

}  // namespace
