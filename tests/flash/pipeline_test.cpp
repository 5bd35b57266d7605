// SPDX-License-Identifier: Apache-2.0
// Installing one block: selection, erase, decoding into erase-block chunks,
// the padded tail, discard and simulation runs, and the failure paths.
#include "flash/flash_sink.h"
#include "flash/install_block.h"
#include "tests/flash/flash_fixture.h"
#include "tests/support/temp_file.h"

namespace {

// Installs single blocks on an emulated partition and compares the returned byte count or error
// code, the printed text and the resulting flash content. A test adds its partition first, adjusts
// the shared settings, then calls install(), which writes a block file and hands its header and
// payload to install_block. Settings persist from one install to the next within a test, while the
// captured text is replaced. A real run erases the whole partition, then decodes into a chunk
// buffer that is written when full, and pads what is left over as a tail. The last test feeds
// flash_sink directly.
constexpr uint32_t kBlock = 128 * EMU_KIB;  // erase block of the 2048/64 chip

class PipelineTest : public FlashTest {
 protected:
  // The result starts at 1, which no test expects, so a call that never assigned it would show up.
  // The opened block is a local here because its descriptor has to stay open until install_block
  // has read the payload.
  int32_t install(const ImageBlock& block, std::string* out, size_t cut = 0) {
    OpenedBlock opened = open_block(block, cut);
    int32_t result = 1;
    *out = capture_stdout([&] {
      // The header sits at offset 0 of the block file, so its hsize is also the offset at which
      // the payload starts.
      result = install_block(FlashBlock{opened.header, PlainImage(opened.fd.get()), static_cast<int32_t>(opened.header.hsize)},
                             settings);
    });
    return result;
  }
};

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
// The size test comes first because the subtraction is unsigned: a string shorter than the suffix
// would wrap to a huge position and make compare throw.
bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Progress for the 1 MiB chip, eight erase blocks of 128 KiB. The offset is hex without a prefix,
// and the percentage is rounded down: block 1 of 8 is 12.5, shown as 12. Lines begin with a
// carriage return, so the only line end comes after the last one.
const char kEraseProgress[] =
    "\rErasing 128 Kibyte @ 0 --  0 % complete."
    "\rErasing 128 Kibyte @ 20000 -- 12 % complete."
    "\rErasing 128 Kibyte @ 40000 -- 25 % complete."
    "\rErasing 128 Kibyte @ 60000 -- 37 % complete."
    "\rErasing 128 Kibyte @ 80000 -- 50 % complete."
    "\rErasing 128 Kibyte @ a0000 -- 62 % complete."
    "\rErasing 128 Kibyte @ c0000 -- 75 % complete."
    "\rErasing 128 Kibyte @ e0000 -- 87 % complete."
    "\n";

// 300000 bytes are two chunks of 131072 plus 37856. The tail needs 18.5 pages of 2048, so it is
// padded to 19 pages, 38912 bytes. Decoding delivers pieces of at most 65536 bytes, hence two
// decode lines before a full chunk is written.
TEST_F(PipelineTest, WorkedExampleTwoChunksAndAPageAlignedTail) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  const std::vector<uint8_t> payload = pattern_bytes(300000);
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", payload), &out), 300000);
  EXPECT_EQ(out, std::string("open mtd:/dev/mtd3\n"
                             "info mtd:type=nand,size=1048576,block=131072,page=2048,oob=64  \n"
                             "erase mtd:from 0x00000000 to 0x00100000...\n") +
                     kEraseProgress +
                     "decode2flash: write align=131072:2048\n"
                     "decode: cypher(0)\n"
                     "decode      :65536   ,mtd_offset:0x00000000,buf_offset:0       \n"
                     "decode      :65536   ,mtd_offset:0x00000000,buf_offset:65536   \n"
                     "write       :131072  ,mtd_offset:0x00000000,buf_offset:0       \n"
                     "Writing data to offset 0x00000000:0x00000000,raw\n"
                     "decode      :65536   ,mtd_offset:0x00020000,buf_offset:0       \n"
                     "decode      :65536   ,mtd_offset:0x00020000,buf_offset:65536   \n"
                     "write       :131072  ,mtd_offset:0x00020000,buf_offset:0       \n"
                     "Writing data to offset 0x00020000:0x00020000,raw\n"
                     "decode      :37856   ,mtd_offset:0x00040000,buf_offset:0       \n"
                     "write pad = 37856 ,align = 38912 \n"
                     "Writing data to offset 0x00040000:0x00040000,raw\n"
                     "decode: 300000   ?=300000   done\n"
                     "blk execute:done\n");
  // The emulator's count includes the padding, while the value returned by install() is the 300000
  // decoded bytes alone.
  EXPECT_EQ(p.bytes_written, 2u * kBlock + 38912) << "19 pages of tail";
  EXPECT_EQ(p.bytes(0, 300000), payload);
  // All eight erase blocks are erased although the data reach only into the third.
  EXPECT_EQ(p.erased.size(), 8u);
}

// With block_align the tail's unit grows from a page to the erase block, so 37856 bytes are padded
// to 131072 and three full erase blocks are written.
TEST_F(PipelineTest, BlockAlignPadsTheTailToAWholeEraseBlock) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  settings.block_align = 1;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out), 300000);
  EXPECT_NE(out.find("decode2flash: write align=131072:131072\n"), std::string::npos) << out;
  EXPECT_NE(out.find("write pad = 37856 ,align = 131072\n"), std::string::npos) << out;
  EXPECT_EQ(p.bytes_written, 3u * kBlock);
}

TEST_F(PipelineTest, PayloadOfWholeChunksHasNoTail) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(2 * kBlock)), &out),
            int32_t(2 * kBlock));
  EXPECT_EQ(out.find("pad ="), std::string::npos) << out;
  EXPECT_NE(out.find("decode: 262144   ?=262144   done\n"), std::string::npos) << out;
  // NAND is written page by page: two chunks of 64 pages make 128 writes. One more would mean that
  // an empty tail had been written.
  EXPECT_EQ(p.writes, 128);
}

// 5000 bytes take three pages, 6144 bytes, so 1144 bytes of padding follow the payload. The page
// after them keeps the 0xFF of the erase, which shows that padding stops at the page end.
TEST_F(PipelineTest, PadByteFillsTheTail) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  settings.pad_byte = 0x00;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(0x5A, 5000)), &out), 5000);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.bytes(0, 5000), bytes_of(0x5A, 5000));
  EXPECT_EQ(p.bytes(5000, 6144 - 5000), bytes_of(0x00, 6144 - 5000));
  EXPECT_EQ(p.bytes(6144, 2048), bytes_of(0xFF, 2048));

  settings.pad_byte = 0x1AB;  // only the low byte counts
  // The second install can reuse the partition because it is erased again first; the old 0x00
  // padding is gone before 0xAB is written.
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(0x5A, 5000)), &out), 5000);
  EXPECT_EQ(p.bytes(5000, 6144 - 5000), bytes_of(0xAB, 6144 - 5000));
}

TEST_F(PipelineTest, DiscardDecodesAndCountsButWritesNothing) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  settings.discard = 1;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out), 300000);
  // The decode line after the first discarded chunk still shows offset 0x00000000, where a writing
  // run has moved on to 0x00020000: the flash offset advances only with a write.
  EXPECT_NE(out.find("discard     :131072  ,mtd_offset:0x00000000,buf_offset:0       \n"
                     "decode      :65536   ,mtd_offset:0x00000000,buf_offset:0       \n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("discard pad = 37856 ,align = 38912 \n\ndecode: 300000   ?=300000   done\n"), std::string::npos)
      << out;
  // The leading line end matters: the align line of decode2flash contains the word write in its
  // middle, and only lines that begin with it are ruled out.
  EXPECT_EQ(out.find("\nwrite"), std::string::npos) << out;
  EXPECT_EQ(p.writes, 0);
  EXPECT_EQ(p.erased.size(), 8u) << "a real run erases all the same";
  EXPECT_EQ(p.bytes(0, 4), bytes_of(0xFF, 4));

  // In a simulation run no file is created, an existing one keeps its
  // bytes (nothing is written, so nothing is cut), and the device is
  // untouched.
  emu_reset();
  EmuPartition& q = emu_add_partition(3, emu_nand_2048());
  settings.simulate = 1;
  settings.verbose = 0;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out), 300000);
  EXPECT_FALSE(file_exists("fake-mtd3-kernel"));
  // The earlier file is far shorter than the payload, so truncating, overwriting past its end or
  // appending would all change what is read back.
  const std::vector<uint8_t> earlier = pattern_bytes(5000, 4);
  ASSERT_TRUE(rom_write_file(dir.file("fake-mtd3-kernel"), earlier));
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out), 300000);
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd3-kernel")), earlier);
  EXPECT_EQ(q.erases + q.writes, 0);
}

// The expected result is the decoded length, 150000, whatever the stored length is. CYPHER2, AES
// and DES payloads are stored here as the plain bytes and must come out unchanged; CYPHER1 carries
// an LZMA stream, CYPHER3 and CYPHER4 scrambled bytes.
TEST_F(PipelineTest, EveryCypherTypeIsDecodedOnTheWayToFlash) {
  const std::vector<uint8_t> plain = pattern_bytes(150000, 9);
  const uint32_t cyphers[] = {ROM_BLK_CT_NONE, ROM_BLK_CT_CYPHER1, ROM_BLK_CT_CYPHER2, ROM_BLK_CT_CYPHER3,
                              ROM_BLK_CT_CYPHER4, ROM_BLK_CT_AES, ROM_BLK_CT_DES};
  for (uint32_t cypher : cyphers) {
    emu_reset();
    EmuPartition& p = emu_add_partition(3, emu_nand_2048());
    std::vector<uint8_t> stored = plain;
    if (cypher == ROM_BLK_CT_CYPHER1) stored = lzma_payload(plain);
    if (cypher == ROM_BLK_CT_CYPHER3 || cypher == ROM_BLK_CT_CYPHER4) stored = scrambled(plain, cypher);
    ASSERT_FALSE(stored.empty());
    // Guards the test itself: if the encoded payload equalled the plain one, a decoder that merely
    // copied would pass. The comparison with ROM_BLK_CT_AES leaves out AES and DES, which are
    // stored plain.
    if (cypher != ROM_BLK_CT_NONE && cypher != ROM_BLK_CT_CYPHER2 && cypher < ROM_BLK_CT_AES) {
      ASSERT_NE(stored, plain) << cypher;
    }
    std::string out;
    EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", stored, cypher), &out), 150000) << cypher;
    EXPECT_EQ(out, "") << cypher;
    EXPECT_EQ(p.bytes(0, 150000), plain) << cypher;
  }
}

// With OOB the chunk is 64 pages of 2048 + 64 bytes, 135168 in all, and the tail unit is one such
// page of 2112. Six pages remain, 12672 bytes, already a whole number of units, so nothing is
// padded. The returned count includes the OOB bytes.
TEST_F(PipelineTest, NandOobBlockUsesTheOobLayoutAndWholePagesAsTail) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  // 70 pages with their OOB areas: one chunk of 64 pages, a tail of 6.
  std::vector<uint8_t> stored;
  for (int page = 0; page < 70; ++page) {
    stored = concat(stored, bytes_of(static_cast<uint8_t>(page), 2048));
    stored = concat(stored, bytes_of(static_cast<uint8_t>(0x80 + page), 64));
  }
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "kernel", stored), &out), 70 * 2112);
  EXPECT_NE(out.find("decode2flash: write align=135168:2112\n"), std::string::npos) << out;
  EXPECT_NE(out.find("write pad = 12672 ,align = 12672 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Writing data to offset 0x00000000:0x00000000,with oob\n"), std::string::npos) << out;
  EXPECT_EQ(p.writes, 70);
  EXPECT_EQ(p.write_oobs, 70);
  // First and last page of the full chunk, then first and last page of the tail, so a slip of one
  // page at either boundary is caught.
  for (uint32_t page : {0u, 63u, 64u, 69u}) {
    EXPECT_EQ(p.bytes(page * 2048, 2048), bytes_of(static_cast<uint8_t>(page), 2048));
    std::vector<uint8_t> oob = bytes_of(0xFF, 64);
    // Only OOB bytes 2 to 39 are taken from the image; 0, 1 and 40 to 63 stay 0xFF although the
    // stored page has values there.
    for (int i = 2; i < 40; ++i) oob[i] = static_cast<uint8_t>(0x80 + page);
    EXPECT_EQ(p.page_oob(page), oob) << page;
  }
  EXPECT_EQ(p.page_oob(70), bytes_of(0xFF, 64));
}

// Five pages, 10560 bytes, grow to a chunk of 64 pages, so 59 pages consist of padding alone. Page
// 63, the last, is one of them.
TEST_F(PipelineTest, NandOobBlockAlignPadsToAWholeChunkOfPagesWithOob) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  settings.block_align = 1;
  settings.pad_byte = 0x00;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "kernel", bytes_of(0x33, 5 * 2112)), &out), 5 * 2112);
  EXPECT_NE(out.find("decode2flash: write align=135168:135168\n"), std::string::npos) << out;
  EXPECT_NE(out.find("write pad = 10560 ,align = 135168\n"), std::string::npos) << out;
  EXPECT_EQ(p.writes, 64);
  // A pad page: data and the free OOB region take the pad byte.
  EXPECT_EQ(p.bytes(63 * 2048, 2048), bytes_of(0x00, 2048));
  EXPECT_EQ(p.page_oob(63)[2], 0x00);
  EXPECT_EQ(p.page_oob(63)[40], 0xFF);
}

// install_block does not itself refuse this pairing; the pre-flight of a whole image does. NOR has
// no OOB area, so the 64 extra bytes of each page land in the data. The 6336 bytes are 396 units
// of 16 and need no padding.
TEST_F(PipelineTest, NandOobBlockOnNorIsWrittenAsPlainDataOobIncluded) {
  EmuPartition& p = emu_add_partition(2, emu_nor(4 * 65536, 65536, 16));
  const std::vector<uint8_t> stored = pattern_bytes(3 * 2112);
  std::string out;
  EXPECT_EQ(install(image_block(2, ROM_BLK_TYPE_NAND_OOB, "kernel", stored), &out), 3 * 2112);
  EXPECT_EQ(out, "");
  EXPECT_EQ(p.bytes(0, 3 * 2112), stored);
  EXPECT_EQ(p.writes, 1) << "the whole tail chunk in one run of 16-byte units";
}

// The RAM device reports a write unit of 1, so a tail of 100 bytes is aligned to 100 and no pad
// byte is added. Its listing shows it as type nor.
TEST_F(PipelineTest, RamDeviceGetsEachChunkInOneWrite) {
  EmuPartition& p = emu_add_partition(5, emu_ram());
  const std::vector<uint8_t> payload = pattern_bytes(100);
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(5, ROM_BLK_TYPE_NOR_RAW, "kernel", payload), &out), 100);
  EXPECT_NE(out.find("info mtd:type=nor,size=1048576,block=65536,page=1   ,oob=0   \n"), std::string::npos) << out;
  EXPECT_NE(out.find("decode2flash: write align=65536:1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("write pad = 100   ,align = 100   \n"), std::string::npos) << out;
  EXPECT_EQ(p.writes, 1);
  EXPECT_EQ(p.bytes(0, 100), payload);
}

TEST_F(PipelineTest, SelectionAndBlockTypesDecideWhatIsInstalled) {
  for (int id : {3, 4, 5}) emu_add_partition(id, emu_nor(65536, 65536, 1));
  settings.select_count = 2;
  settings.select_ids[0] = 3;
  settings.select_ids[1] = 5;
  settings.verbose = 1;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NOR_RAW, "kernel", bytes_of(1, 10)), &out), 10);
  EXPECT_EQ(install(image_block(4, ROM_BLK_TYPE_NOR_RAW, "kernel", bytes_of(1, 10)), &out), 0);
  // The text holds only the skipped block's line since every install replaces it. A skipped block
  // returns 0 and its partition is not opened.
  EXPECT_EQ(out, "skiping block,mtd4...\n");
  EXPECT_EQ(install(image_block(5, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(1, 10)), &out), 10);
  EXPECT_EQ(emu_partition(4)->opens, 0);

  struct Case {
    uint32_t type;
    int32_t result;
  };
  // The type is judged before the selection: an unselected mtd4 gives the same result as mtd3 and
  // prints no skip line, even though verbose is set. Some types are passed over with 0, others
  // fail with -14.
  const Case cases[] = {{ROM_BLK_TYPE_NONE, 0},   {ROM_BLK_TYPE_TOOL, 0}, {ROM_BLK_TYPE_FILE, 0},
                        {ROM_BLK_TYPE_SCRIPT, 0}, {ROM_BLK_TYPE_EXECUTE, 0}, {ROM_BLK_TYPE_BIN, -14},
                        {9, -14},                 {0xFFFFFFFF, -14}};
  for (const Case& c : cases) {
    for (int id : {3, 4}) {  // selected and not selected alike
      EXPECT_EQ(install(image_block(id, c.type, "kernel", bytes_of(1, 10)), &out), c.result) << c.type;
      EXPECT_EQ(out, "") << c.type;
    }
  }
  // The one open comes from the first install of this test; none of the types in the table got as
  // far as the device.
  EXPECT_EQ(emu_partition(3)->opens, 1);
  EXPECT_EQ(emu_partition(4)->opens, 0);

  EXPECT_EQ(block_selected(7, InstallPlan{}), 1) << "without -o every block is selected";
}

// The cypher is looked at only when decoding starts, after the erase, so the old content is lost.
// In a whole image run the pre-flight refuses such a block earlier. The code here is -22, unlike
// the -14 of the other failures.
TEST_F(PipelineTest, CypherOutsideTheTableFailsAfterTheErase) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(1, 100), 7), &out), -22);
  // The error text between these two parts is left unchecked, as the test does not fix which errno
  // is reported.
  EXPECT_TRUE(starts_with(out, "invalid extract type,7\nfailed to decode by cypher(7)!\nfailed to decode,")) << out;
  EXPECT_TRUE(ends_with(out, ",/dev/mtd3\n")) << out;
  EXPECT_EQ(p.erased.size(), 8u);
  EXPECT_EQ(p.writes, 0);
}

// 200000 of the 300000 bytes are present. The first 131072 fill a chunk and are written; the other
// 68928 stay in the buffer and are dropped, because the tail is written only after decoding has
// succeeded.
TEST_F(PipelineTest, PayloadCutShortByTheImageEndFailsTheBlock) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out, 100000), -14);
  EXPECT_TRUE(starts_with(out,
                          "payload ends before its stored length,200000<300000\n"
                          "failed to decode by cypher(0)!\n"
                          "failed to decode,"))
      << out;
  EXPECT_EQ(p.bytes_written, kBlock) << "only the full chunk before the end was written";
}

TEST_F(PipelineTest, FailedChunkWriteEndsTheBlockForScrambledAndLzmaPayloads) {
  const std::vector<uint8_t> plain = pattern_bytes(300000, 3);
  for (uint32_t cypher : {ROM_BLK_CT_CYPHER3, ROM_BLK_CT_CYPHER1}) {
    emu_reset();
    EmuPartition& p = emu_add_partition(3, emu_nand_2048());
    // Write numbers count from 0: 0 to 63 are the first chunk, so 70 is six pages into the second.
    p.write_fault = {70, EIO, 0};  // the seventh page of the second chunk
    const std::vector<uint8_t> stored = cypher == ROM_BLK_CT_CYPHER1 ? lzma_payload(plain) : scrambled(plain, cypher);
    std::string out;
    EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", stored, cypher), &out), -14) << cypher;
    EXPECT_TRUE(starts_with(out, "failed to write,Input/output error\nfailed to mtd write,Input/output error\n"))
        << out;
    EXPECT_NE(out.find("failed to decode by cypher(" + std::to_string(cypher) + ")!\n"), std::string::npos) << out;
    EXPECT_TRUE(ends_with(out, "failed to decode,Input/output error,/dev/mtd3\n")) << out;
    // 70 good writes plus the failed one, which is counted too.
    EXPECT_EQ(p.writes, 71) << "nothing is written after the failed chunk";
  }
}

// The two full chunks use writes 0 to 127, so number 128 is the first tail page, which takes 1000
// of its 2048 bytes. A short write without an errno is reported as no space left. The cypher line
// is absent, unlike for a failed chunk, because decoding had already finished.
TEST_F(PipelineTest, FailedTailWriteFailsTheBlock) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  p.write_fault = {128, 0, 1000};  // the first tail page comes back short
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(300000)), &out), -14);
  EXPECT_EQ(out,
            "failed to write,No space left on device\n"
            "failed to mtd write,No space left on device\n"
            "failed to decode,No space left on device,/dev/mtd3\n");
}

TEST_F(PipelineTest, ChunksThatCannotFitThePartition) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  std::string out;
  // Nine chunks for a chip of eight: install_block makes no size check up front, so eight chunks,
  // 512 pages, are written before the ninth is turned away.
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(9 * kBlock)), &out), -14);
  EXPECT_TRUE(starts_with(out,
                          "Image 131072 bytes, NAND page 2048 bytes, OOB area 64 bytes, device size 1048576 bytes\n"
                          "failed to mtd write,"))
      << out;
  EXPECT_EQ(p.writes, 8 * 64);

  // With the last erase block bad the eighth chunk has nowhere to go, and
  // the writer says so.
  emu_reset();
  EmuPartition& q = emu_add_partition(3, emu_nand_2048());
  // Erase block 7 begins at 7 * 131072, or 0xe0000. The payload would fit the chip's nominal size,
  // so only the writer can discover that the usable space is one chunk short.
  q.bad_blocks = {7};
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", pattern_bytes(8 * kBlock)), &out), -14);
  EXPECT_EQ(out,
            "Bad block at e0000, from e0000 will be skipped\n"
            "Data did not fit into device, due to bad blocks\n"
            "failed to mtd write,No space left on device\n"
            "failed to decode by cypher(0)!\n"
            "failed to decode,No space left on device,/dev/mtd3\n");
  EXPECT_EQ(q.writes, 7 * 64);
}

// Chunk 0 stays at 0, chunk 1 moves from 0x20000 to 0x40000 and the tail follows it at 0x60000.
// The bad block keeps its old content, so it was not erased either.
TEST_F(PipelineTest, BadBlockInsideTheDataShiftsTheRestByOneEraseBlock) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  p.bad_blocks = {1};
  const std::vector<uint8_t> payload = pattern_bytes(300000);
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", payload), &out), 300000);
  EXPECT_EQ(out, "Bad block at 20000, from 20000 will be skipped\n");
  EXPECT_EQ(p.bytes(0, kBlock), std::vector<uint8_t>(payload.begin(), payload.begin() + kBlock));
  EXPECT_EQ(p.bytes(2 * kBlock, 300000 - kBlock), std::vector<uint8_t>(payload.begin() + kBlock, payload.end()));
  EXPECT_EQ(p.bytes(kBlock, 4), bytes_of(EMU_OLD_CONTENT, 4)) << "the bad block was written";
}

// Bad blocks of the real device are still looked up, but the file gets no hole for them: page 0 is
// at its start although erase block 0 is bad. The slash in the block name becomes an underscore,
// which keeps the file in the current directory.
TEST_F(PipelineTest, SimulationFileHoldsWhatTheDeviceWouldGetWithoutGaps) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  p.bad_blocks = {0};
  settings.simulate = 1;
  std::vector<uint8_t> stored;
  for (int page = 0; page < 66; ++page) stored = concat(stored, pattern_bytes(2112, page + 1));
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_OOB, "root/fs", stored), &out), 66 * 2112);
  EXPECT_EQ(out, "Bad block at 0, from 0 will be skipped\n");
  std::vector<uint8_t> expected = stored;
  for (int page = 0; page < 66; ++page) {
    uint8_t* oob = expected.data() + page * 2112 + 2048;
    // The file shows the OOB area as the chip would hold it, so bytes outside 2 to 39 are 0xFF
    // rather than the image's own values.
    for (int i = 0; i < 64; ++i)
      if (i < 2 || i >= 40) oob[i] = 0xFF;
  }
  EXPECT_EQ(read_file_bytes(dir.file("fake-mtd3-root_fs")), expected);
  EXPECT_EQ(p.erases + p.writes + p.write_oobs, 0);
  EXPECT_EQ(p.bytes(0, 4), bytes_of(EMU_OLD_CONTENT, 4));
}

// A real run stops at the erase, which cannot go ahead without the geometry. A simulation has no
// erase to fail, so it gets as far as the writer, which rejects the type -1 before any payload
// reaches the file.
TEST_F(PipelineTest, UnreadableGeometryFailsTheBlockInBothKindsOfRun) {
  emu_add_partition(3, emu_nand_2048()).get_info_errno = EIO;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(1, 100)), &out), -14);
  EXPECT_EQ(out,
            "failed to MEMGETINFO mtd Input/output error\n"
            "failed to MEMGETINFO mtd Input/output error\n"
            "failed to erase mtd,Input/output error,/dev/mtd3\n");

  settings.simulate = 1;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(1, 100)), &out), -14);
  EXPECT_TRUE(starts_with(out, "failed to MEMGETINFO mtd Input/output error\ninvalid mtd type,-1\nfailed to decode,"))
      << out;
  EXPECT_TRUE(read_file_bytes(dir.file("fake-mtd3-kernel")).empty());
}

// When bad blocks cannot be queried, the erase fails rather than go on blindly, and the install
// ends before decoding.
TEST_F(PipelineTest, EraseFailureMeansNothingIsWritten) {
  EmuPartition& p = emu_add_partition(3, emu_nand_2048());
  p.bad_block_errno = EOPNOTSUPP;
  std::string out;
  EXPECT_EQ(install(image_block(3, ROM_BLK_TYPE_NAND_RAW, "kernel", bytes_of(1, 100)), &out), -14);
  EXPECT_TRUE(starts_with(out, "Bad block check not available\nfailed to erase mtd,")) << out;
  EXPECT_EQ(p.writes, 0);
}

// A block's decoded byte count is 32 signed bits: a payload that would
// decode to more is refused before the count wraps, in a discard run too,
// where nothing else would stop a few KiB of LZMA stream that ask for
// gigabytes.
TEST_F(PipelineTest, SinkRefusesToCountPastTheLargestResult) {
  std::vector<uint8_t> buffer(kBlock + 64);
  FlashSinkContext sink{};
  sink.chunk_size = kBlock;
  sink.buffer = buffer.data();
  sink.discard = 1;
  // The largest multiple of the chunk size within INT32_MAX: 16383 * 131072 = 2147352576. That
  // leaves room for 131071 bytes, one short of a full chunk, so the first call only fills the
  // buffer.
  sink.delivered = INT32_MAX / int32_t(kBlock) * int32_t(kBlock);
  const std::vector<uint8_t> piece(kBlock, 0xAB);
  const uint32_t room = uint32_t(INT32_MAX - sink.delivered);  // kBlock - 1
  int32_t last = 0;
  const std::string printed = capture_stdout([&] {
    EXPECT_EQ(flash_sink(&sink, piece.data(), room), int32_t(room));
    // This byte would complete the chunk but bring the total to 2147483648, one more than an
    // int32_t holds. The limit therefore has to cover delivered and buffered bytes together.
    last = flash_sink(&sink, piece.data(), 1);
  });
  EXPECT_EQ(last, -14);
  // delivered counts finished chunks only, so the buffered bytes show in buf_offset alone; the
  // refused byte changes neither.
  EXPECT_EQ(sink.delivered, INT32_MAX / int32_t(kBlock) * int32_t(kBlock));
  EXPECT_EQ(sink.buf_offset, room);
  EXPECT_EQ(printed, "failed to mtd write,File too large\n");
}

}  // namespace
