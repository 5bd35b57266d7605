// SPDX-License-Identifier: Apache-2.0
// A burnkit built without the HTTP fetcher refuses a URL as a command line
// it cannot carry out, before it opens anything.
#include <gtest/gtest.h>

#include "tests/e2e/run_binary.h"
#include "tests/support/temp_dir.h"

TEST(UrlAbsent, AUrlIsRefusedWithALineThatSaysWhy) {
  TempDir dir;
  const RunResult r =
      run_binary(BURNKIT_BIN, {"-e", "http://127.0.0.1:9/fw.rom", "--pubkey", "maker.pub"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "refused: this burnkit was built without installing from a URL: fetch the image and install it from a "
            "file\nTry 'burnkit --help' for more information.\n");
}
