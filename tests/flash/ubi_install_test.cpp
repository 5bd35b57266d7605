// SPDX-License-Identifier: Apache-2.0
// The installation of ubi blocks on the emulated NAND chip: every erase
// block keeps its own erase counter plus the erase it gets, whatever the
// image says; unknown counters get the mean; bad blocks are passed over;
// an image that does not suit the partition is refused before anything is
// erased.
#include <cstring>
#include <vector>

#include "flash/install_image.h"
#include "flash/ubi/ubi_ec_header.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/image_file.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/emu_ubi.h"

namespace {

constexpr uint32_t kPeb = 128 * EMU_KIB;
constexpr uint32_t kPage = 2048;
constexpr uint32_t kPebs = 16;
constexpr uint32_t kSeq = 0x12345678;

struct UbiImageShape {
  uint32_t pebs = 6;
  uint32_t peb = kPeb;
  uint32_t vid = kPage;
  uint32_t data = 2 * kPage;
  uint64_t counter = 0;  // what ubinize put into the image
  uint32_t seq = kSeq;
  uint32_t used_pages = 3;  // data pages written after the VID header; the rest stays 0xFF
};

// An image as ubinize lays it out: per erase block an EC header, a VID
// header at its offset, data pages, and 0xFF to the end.
std::vector<uint8_t> ubi_image(const UbiImageShape& s) {
  std::vector<uint8_t> image(size_t(s.pebs) * s.peb, 0xFF);
  for (uint32_t i = 0; i < s.pebs; ++i) {
    uint8_t* block = image.data() + size_t(i) * s.peb;
    ubi_ec_header_encode(UbiEcHeader{1, s.counter, s.vid, s.data, s.seq}, block);
    std::memcpy(block + s.vid, "UBI!", 4);
    block[s.vid + 4] = uint8_t(i);
    for (uint32_t j = 0; j < s.used_pages * kPage && s.data + j < s.peb; ++j) {
      block[s.data + j] = uint8_t(i * 7 + j * 13 + 1);
    }
  }
  return image;
}

// The partition as ubiformat left it: an EC header with counters[i] in
// erase block i (none where counters[i] < 0), the rest erased.
void format_partition(EmuPartition& p, const std::vector<int64_t>& counters, uint32_t vid = kPage) {
  for (uint32_t i = 0; i < counters.size(); ++i) {
    uint8_t* block = p.data.data() + size_t(i) * kPeb;
    std::memset(block, 0xFF, kPeb);
    if (counters[i] >= 0) {
      ubi_ec_header_encode(UbiEcHeader{1, uint64_t(counters[i]), vid, vid + kPage, 0x0BADCAFE}, block);
    }
  }
}

std::vector<int64_t> counters_of(const EmuPartition& p) {
  std::vector<int64_t> out;
  for (uint32_t i = 0; i < p.geometry.size / kPeb; ++i) {
    UbiEcHeader h;
    out.push_back(ubi_ec_header_decode(p.data.data() + size_t(i) * kPeb, &h) ? int64_t(h.counter) : -1);
  }
  return out;
}

class UbiInstallTest : public FlashTest {
 protected:
  void SetUp() override {
    FlashTest::SetUp();
    part_ = &emu_add_partition(1, emu_nand_2048(kPebs * kPeb));
  }

  int install(const std::vector<uint8_t>& payload, std::string* out, uint32_t cypher = ROM_BLK_CT_NONE) {
    ImageBlock block = image_block(1, ROM_BLK_TYPE_UBI, "rootfs", payload);
    if (cypher != ROM_BLK_CT_NONE) {
      block.cypher = cypher;
      block.payload = cypher == ROM_BLK_CT_CYPHER1 ? lzma_payload(payload) : scrambled(payload, cypher);
    }
    EXPECT_TRUE(rom_write_file(dir.file("image.rom"), rom_build_image(ImageRom{}, {block})));
    int result = 1;
    *out = capture_stdout([&] { result = on_image_file("image.rom", [&](ImageReader& r) { return install_image("image.rom", r, settings); }); });
    return result;
  }

  EmuPartition& p() { return *part_; }

  // Erase block i holds the image's erase block `from` after its EC header.
  void expect_image_block(const std::vector<uint8_t>& image, uint32_t i, uint32_t from) {
    const std::vector<uint8_t> held = p().bytes(i * kPeb + UBI_EC_HEADER_SIZE, kPeb - UBI_EC_HEADER_SIZE);
    const std::vector<uint8_t> want(image.begin() + size_t(from) * kPeb + UBI_EC_HEADER_SIZE,
                                    image.begin() + size_t(from + 1) * kPeb);
    EXPECT_TRUE(held == want) << "erase block " << i;
    UbiEcHeader h;
    ASSERT_TRUE(ubi_ec_header_decode(p().data.data() + size_t(i) * kPeb, &h));
    EXPECT_EQ(h.image_seq, kSeq) << "the image sequence number comes from the image";
  }

  // Erase block i holds an EC header of the image alone.
  void expect_header_block(uint32_t i) {
    UbiEcHeader h;
    ASSERT_TRUE(ubi_ec_header_decode(p().data.data() + size_t(i) * kPeb, &h)) << i;
    EXPECT_EQ(h.image_seq, kSeq);
    EXPECT_EQ(h.vid_header_offset, kPage);
    EXPECT_EQ(h.data_offset, 2 * kPage);
    EXPECT_EQ(p().bytes(i * kPeb + UBI_EC_HEADER_SIZE, kPeb - UBI_EC_HEADER_SIZE),
              bytes_of(0xFF, kPeb - UBI_EC_HEADER_SIZE))
        << i;
  }

  EmuPartition* part_ = nullptr;
};

std::vector<int64_t> plus(std::vector<int64_t> v, int64_t n) {
  for (int64_t& c : v) c += n;
  return v;
}

// Each block's own count plus one, twice over, whatever the image carries
// (0 here, as ubinize writes by default): a counter left as it was or set
// to the image's would show at once.
TEST_F(UbiInstallTest, EveryCounterIsTheBlocksOwnPlusOneAcrossTwoInstalls) {
  const std::vector<int64_t> before = {5, 17, 3, 1000, 0, 42, 7, 9, 11, 2, 2, 2, 31, 64, 128, 0x7FFFFFFE};
  format_partition(p(), before);
  const std::vector<uint8_t> image = ubi_image(UbiImageShape{});
  for (int round = 1; round <= 2; ++round) {
    std::string out;
    ASSERT_EQ(install(image, &out, round == 2 ? ROM_BLK_CT_CYPHER3 : ROM_BLK_CT_NONE), BK_OK) << out;
    std::vector<int64_t> want = plus(before, round);
    want[15] = 0x7FFFFFFF;  // the kernel's ceiling holds
    EXPECT_EQ(counters_of(p()), want) << "round " << round;
    for (uint32_t i = 0; i < 6; ++i) expect_image_block(image, i, i);
    for (uint32_t i = 6; i < kPebs; ++i) expect_header_block(i);
  }
}

// The pre-flight's look at an LZMA image's first erase blocks ends its
// decoding early on purpose: that prints no failure line, and the run says
// exactly what the stored image's run says.
TEST_F(UbiInstallTest, AnLzmaImageInstallsWithTheLinesOfAStoredOne) {
  format_partition(p(), std::vector<int64_t>(kPebs, 1));
  const std::vector<uint8_t> image = ubi_image(UbiImageShape{});
  std::string stored, packed;
  ASSERT_EQ(install(image, &stored), BK_OK) << stored;
  ASSERT_EQ(install(image, &packed, ROM_BLK_CT_CYPHER1), BK_OK) << packed;
  EXPECT_EQ(packed, stored);
  for (uint32_t i = 0; i < 6; ++i) expect_image_block(image, i, i);
}

// A block whose EC header is missing, damaged or unreadable gets the mean
// of the known ones (rounded down) plus one.
TEST_F(UbiInstallTest, UnknownCountersGetTheMeanOfTheKnownOnes) {
  std::vector<int64_t> before(kPebs, 10);
  before[3] = 20;
  before[4] = -1;  // erased, no header
  before[5] = 21;
  format_partition(p(), before);
  p().data[7 * kPeb + 9] ^= 0x01;               // a counter bit flipped: the CRC fails
  std::memset(p().data.data() + 8 * kPeb, EMU_OLD_CONTENT, kPage);  // never UBI
  p().data[9 * kPeb] = 'X';                     // magic damaged
  p().grave_pages[10 * kPeb / kPage] = 0;       // reads back damaged
  // Known: nine blocks of 10, one of 20, one of 21: mean 131 / 11 = 11.
  std::string out;
  ASSERT_EQ(install(ubi_image(UbiImageShape{}), &out), BK_OK) << out;
  std::vector<int64_t> want(kPebs, 11);
  want[3] = 21;
  want[5] = 22;
  for (uint32_t i : {4u, 7u, 8u, 9u, 10u}) want[i] = 12;
  p().grave_pages.clear();
  EXPECT_EQ(counters_of(p()), want);
}

TEST_F(UbiInstallTest, NoKnownCounterAtAllStartsEveryBlockAtOne) {
  std::string out;
  ASSERT_EQ(install(ubi_image(UbiImageShape{.counter = 77}), &out), BK_OK) << out;
  EXPECT_EQ(counters_of(p()), std::vector<int64_t>(kPebs, 1));
}

// Bad blocks are passed over as the NAND writer passes them: never erased
// or written, and the image's blocks go to the next good ones in order.
TEST_F(UbiInstallTest, BadBlocksArePassedOverAndKeepTheirContent) {
  std::vector<int64_t> before(kPebs);
  for (uint32_t i = 0; i < kPebs; ++i) before[i] = 100 + i;
  format_partition(p(), before);
  p().bad_blocks = {1, 4};
  const std::vector<uint8_t> bad1 = p().bytes(1 * kPeb, kPeb), bad4 = p().bytes(4 * kPeb, kPeb);
  const std::vector<uint8_t> image = ubi_image(UbiImageShape{});
  std::string out;
  ASSERT_EQ(install(image, &out), BK_OK) << out;
  EXPECT_EQ(p().bytes(1 * kPeb, kPeb), bad1);
  EXPECT_EQ(p().bytes(4 * kPeb, kPeb), bad4);
  for (uint32_t erased : p().erased) EXPECT_TRUE(erased != 1 * kPeb && erased != 4 * kPeb) << erased;
  const uint32_t places[] = {0, 2, 3, 5, 6, 7};
  for (uint32_t i = 0; i < 6; ++i) expect_image_block(image, places[i], i);
  for (uint32_t i = 8; i < kPebs; ++i) expect_header_block(i);
  const std::vector<int64_t> after = counters_of(p());
  for (uint32_t i = 0; i < kPebs; ++i) {
    if (i != 1 && i != 4) {
      EXPECT_EQ(after[i], before[i] + 1) << i;
    }
  }
}

// UBI takes a programmed page for a written one: the 0xFF pages at the end
// of an image erase block are left erased, never programmed.
TEST_F(UbiInstallTest, TrailingErasedPagesOfAnImageBlockAreNotProgrammed) {
  std::string out;
  ASSERT_EQ(install(ubi_image(UbiImageShape{.pebs = 1, .used_pages = 3}), &out), BK_OK) << out;
  uint32_t programmed_in_block0 = 0;
  for (const EmuEvent& e : p().events) {
    if (e.kind == EmuEvent::kWrite && e.offset < kPeb) programmed_in_block0 += e.length / kPage;
  }
  // The EC header page, the VID header page and three data pages.
  EXPECT_EQ(programmed_in_block0, 5u);
}

// Refused in the pre-flight: nothing erased, nothing written, one line
// that says why.
TEST_F(UbiInstallTest, ImagesThatDoNotSuitThePartitionAreRefusedBeforeAnyErase) {
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    std::set<uint32_t> bad;
    int attached;  // the UBI device attached to mtd1, or -1
    const char* line;
  };
  std::vector<uint8_t> not_whole = ubi_image(UbiImageShape{.pebs = 2});
  not_whole.resize(not_whole.size() - kPage);
  const Case cases[] = {
      {"more blocks than the good ones", ubi_image(UbiImageShape{.pebs = 15}), {3, 9}, -1,
       "block 0 not installed: its UBI image needs 15 erase blocks, /dev/mtd1 has 14 good ones (2 bad)\n"},
      {"smaller erase blocks", ubi_image(UbiImageShape{.pebs = 4, .peb = 64 * EMU_KIB}), {}, -1,
       "block 0 not installed: its UBI image is made for 65536-byte erase blocks, /dev/mtd1 has 131072-byte ones\n"},
      {"larger erase blocks", ubi_image(UbiImageShape{.pebs = 2, .peb = 256 * EMU_KIB}), {}, -1,
       "block 0 not installed: its UBI image is made for 262144-byte erase blocks, /dev/mtd1 has 131072-byte ones\n"},
      {"512-byte pages", ubi_image(UbiImageShape{.vid = 512, .data = 1024}), {}, -1,
       "block 0 not installed: its UBI image puts its data at 1024, not where 2048-byte pages of /dev/mtd1 put them "
       "(2048)\n"},
      {"VID headers at no page", ubi_image(UbiImageShape{.vid = 1984, .data = 2048}), {}, -1,
       "block 0 not installed: its UBI image has its VID headers at 1984, which is neither a page nor a sub-page of "
       "2048 bytes of /dev/mtd1\n"},
      {"not whole erase blocks", not_whole, {}, -1,
       "block 0 not installed: its UBI image of 260096 bytes is not made of whole 131072-byte erase blocks\n"},
      {"not UBI", pattern_bytes(2 * kPeb, 5), {}, -1,
       "block 0 not installed: its data do not start with a UBI erase counter header\n"},
      {"attached", ubi_image(UbiImageShape{}), {}, 3,
       "block 0 not installed: /dev/mtd1 is attached to UBI as ubi3; detach it first (ubidetach)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu_reset();
    part_ = &emu_add_partition(1, emu_nand_2048(kPebs * kPeb));
    p().bad_blocks = c.bad;
    if (c.attached >= 0) emu_ubi_attached()[1] = c.attached;
    const std::vector<uint8_t> before = p().data;
    std::string out;
    EXPECT_EQ(install(c.payload, &out), BK_FAILED);
    EXPECT_EQ(out, c.line);
    EXPECT_TRUE(p().erased.empty());
    EXPECT_EQ(p().writes, 0);
    EXPECT_TRUE(p().data == before);
  }
}

// The partition's own UBI says where its VID headers are: an image made
// for sub-page headers does not attach to a partition formatted with them
// a page in, and the other way round.
TEST_F(UbiInstallTest, VidHeaderOffsetMustMatchThePartitionsHeaders) {
  format_partition(p(), std::vector<int64_t>(kPebs, 4), 512);
  std::string out;
  EXPECT_EQ(install(ubi_image(UbiImageShape{}), &out), BK_FAILED);
  EXPECT_EQ(out, "block 0 not installed: its UBI image has its VID headers at 2048, /dev/mtd1 has them at 512\n");
  EXPECT_EQ(counters_of(p()), std::vector<int64_t>(kPebs, 4));
  ASSERT_EQ(install(ubi_image(UbiImageShape{.vid = 512, .data = 2048}), &out), BK_OK) << out;
  EXPECT_EQ(counters_of(p()), std::vector<int64_t>(kPebs, 5));
}

// An image erase block past the first two whose EC header is damaged ends
// the block there: what is written has its counters, and the run fails.
TEST_F(UbiInstallTest, ImageBlockWithoutEcHeaderFailsTheBlock) {
  std::vector<uint8_t> image = ubi_image(UbiImageShape{.pebs = 4});
  image[3 * kPeb + 10] ^= 0x40;
  format_partition(p(), std::vector<int64_t>(kPebs, 8));
  std::string out;
  EXPECT_EQ(install(image, &out), BK_FAILED);
  EXPECT_NE(out.find("ubi: erase block 3 of the image has no erase counter header of the image's geometry\n"),
            std::string::npos)
      << out;
  const std::vector<int64_t> after = counters_of(p());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(after[i], 9) << i;
  for (uint32_t i = 3; i < kPebs; ++i) EXPECT_EQ(after[i], 8) << i;
}

}  // namespace

namespace {

// --changed-only compares everything after the EC header: an erase block
// that holds its data already is left alone, counter included, since it
// sees no erase; one that differs is erased and gets its count + 1.
TEST_F(UbiInstallTest, ChangedOnlyLeavesUnchangedBlocksAndTheirCountersAlone) {
  std::vector<int64_t> before(kPebs);
  for (uint32_t i = 0; i < kPebs; ++i) before[i] = 3 * i;
  format_partition(p(), before);
  std::vector<uint8_t> image = ubi_image(UbiImageShape{});
  std::string out;
  ASSERT_EQ(install(image, &out), BK_OK) << out;
  const std::vector<int64_t> once = plus(before, 1);
  ASSERT_EQ(counters_of(p()), once);

  settings.changed_only = 1;
  p().erased.clear();
  p().writes = 0;
  ASSERT_EQ(install(image, &out), BK_OK) << out;
  EXPECT_TRUE(p().erased.empty());
  EXPECT_EQ(p().writes, 0);
  EXPECT_EQ(counters_of(p()), once);

  // One data byte of image erase block 4, and the image's counter (which
  // never counts): block 4 alone is rewritten.
  image[4 * kPeb + 3 * kPage + 5] ^= 0x10;
  ubi_ec_header_set_counter(image.data() + 2 * kPeb, 999);
  ASSERT_EQ(install(image, &out), BK_OK) << out;
  EXPECT_EQ(p().erased, std::vector<uint32_t>{4 * kPeb});
  std::vector<int64_t> twice = once;
  twice[4] += 1;
  EXPECT_EQ(counters_of(p()), twice);
  expect_image_block(image, 4, 4);
}

// A simulation run writes the partition as it would be, in its own layout:
// erase block N at N times the erase block size of the file, its EC header
// in its first page; the device is only read.
TEST_F(UbiInstallTest, SimulationFileHoldsThePartitionInItsOwnLayout) {
  std::vector<int64_t> before(kPebs, 50);
  format_partition(p(), before);
  p().bad_blocks = {2};
  const std::vector<uint8_t> device = p().data;
  const std::vector<uint8_t> image = ubi_image(UbiImageShape{.pebs = 3});
  settings.simulate = 1;
  std::string out;
  ASSERT_EQ(install(image, &out), BK_OK) << out;
  EXPECT_TRUE(p().data == device);
  EXPECT_TRUE(p().erased.empty());
  const std::vector<uint8_t> file = read_file_bytes(dir.file("fake-mtd1-rootfs"));
  ASSERT_EQ(file.size(), size_t(kPebs) * kPeb);
  const uint32_t places[] = {0, 1, 3};
  for (uint32_t i = 0; i < kPebs; ++i) {
    const uint8_t* block = file.data() + size_t(i) * kPeb;
    UbiEcHeader h;
    if (i == 2) {
      EXPECT_EQ(std::vector<uint8_t>(block, block + kPeb), bytes_of(0xFF, kPeb)) << "a bad block shows erased";
      continue;
    }
    ASSERT_TRUE(ubi_ec_header_decode(block, &h)) << i;
    EXPECT_EQ(h.counter, 51u) << i;
    EXPECT_EQ(h.image_seq, kSeq) << i;
  }
  for (uint32_t n = 0; n < 3; ++n) {
    const uint8_t* block = file.data() + size_t(places[n]) * kPeb;
    EXPECT_TRUE(std::equal(block + UBI_EC_HEADER_SIZE, block + kPeb,
                           image.begin() + size_t(n) * kPeb + UBI_EC_HEADER_SIZE))
        << n;
  }
}

}  // namespace
