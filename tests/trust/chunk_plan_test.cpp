// SPDX-License-Identifier: Apache-2.0
// The chunks an installation from a URL fetches: each one it reads, unless
// the device's partitions give it back byte for byte under its signed
// digest. Checked against an oracle that compares the image with what the
// device holds, byte by byte.
#include "trust/chunk_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/result.h"
#include "common/unique_fd.h"
#include "format/format.h"
#include "tests/support/capture.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"
#include "trust/chunk_digests.h"

namespace {

constexpr uint64_t kChunk = TRUST_CHUNK_SIZE;

struct Layout {
  uint64_t payload, length;
  bool given;  // the device gives its stored bytes back (not LZMA, installed)
};

// What the device holds: the image's bytes where it holds the block,
// changed where a case says.
struct Device {
  std::vector<uint8_t> bytes;  // laid out like the image
  std::vector<Layout> blocks;
};

bool device_stored(void* ctx, size_t block, uint64_t offset, uint8_t* out, size_t n) {
  Device* d = static_cast<Device*>(ctx);
  if (block >= d->blocks.size() || !d->blocks[block].given) return false;
  if (offset + n > d->blocks[block].length) return false;
  std::memcpy(out, d->bytes.data() + d->blocks[block].payload + offset, n);
  return true;
}

Companion companion_of(const std::vector<uint8_t>& image) {
  TempDir dir;
  EXPECT_TRUE(rom_write_file(dir.file("i.rom"), image));
  UniqueFd fd(open(dir.file("i.rom").c_str(), O_RDONLY));
  Companion c;
  c.chunks.image_size = image.size();
  for (uint64_t k = 0; k < trust_chunk_count(image.size()); ++k) {
    uint8_t d[TRUST_CHUNK_DIGEST_BYTES];
    trust_chunk_digest(image.data() + k * kChunk, trust_chunk_length(image.size(), k), d);
    c.chunks.digests.insert(c.chunks.digests.end(), d, d + sizeof d);
  }
  EXPECT_EQ(trust_collect_headers(fd.get(), image.size(), &c.headers), BK_OK);
  return c;
}

TEST(ChunkPlan, FetchesExactlyTheChunksTheDeviceCannotGiveBack) {
  // Four flash blocks: plain, plain, scrambled (compared as stored),
  // LZMA (never given back), with payloads across chunk boundaries and
  // padding after them.
  const std::vector<ImageBlock> blocks = {
      image_block(0, ROM_BLK_TYPE_NAND_RAW, "boot", pattern_bytes(100001, 1)),
      image_block(1, ROM_BLK_TYPE_NOR_RAW, "kernel", pattern_bytes(400003, 2)),
      image_block(2, ROM_BLK_TYPE_NAND_RAW, "rootfs", pattern_bytes(300005, 3), ROM_BLK_CT_CYPHER3),
      image_block(3, ROM_BLK_TYPE_NAND_RAW, "data", pattern_bytes(90000, 4), ROM_BLK_CT_CYPHER1),
  };
  const std::vector<uint8_t> image = rom_build_image(ImageRom{}, blocks);
  const Companion c = companion_of(image);
  ASSERT_EQ(c.headers.size(), 4u);
  std::vector<Layout> layout;
  for (size_t i = 0; i < 4; ++i)
    layout.push_back({c.headers[i].position + 128, blocks[i].payload.size(), blocks[i].cypher != ROM_BLK_CT_CYPHER1});

  struct Case {
    const char* name;
    std::vector<bool> installs;
    std::vector<uint64_t> changed;  // image positions the device holds otherwise
    bool empty_device;
  } const cases[] = {
      {"the same image again", {true, true, true, true}, {}, false},
      {"one byte of the kernel changed", {true, true, true, true}, {layout[1].payload + 200000}, false},
      {"the ends of two blocks", {true, true, true, true},
       {layout[0].payload + layout[0].length - 1, layout[1].payload + layout[1].length - 1}, false},
      {"the kernel left out", {true, false, true, true}, {layout[1].payload + 200000}, false},
      {"a first installation", {true, true, true, true}, {}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Device d{image, layout};
    for (uint64_t at : k.changed) d.bytes[at] ^= 0xFF;
    if (k.empty_device)
      for (Layout& l : d.blocks) l.given = false;
    for (size_t i = 0; i < 4; ++i) d.blocks[i].given = d.blocks[i].given && k.installs[i];

    const std::vector<uint8_t> read = trust_chunks_read(c, k.installs);
    const TrustChunkPlan plan = trust_plan_chunks(c, read, device_stored, &d);
    uint64_t fetch = 0, fetch_bytes = 0, reads = 0;
    for (uint64_t ch = 0; ch < trust_chunk_count(image.size()); ++ch) {
      const uint64_t start = ch * kChunk, end = std::min<uint64_t>(start + kChunk, image.size());
      // Read: the chunk holds a header, or payload of an installed block.
      bool reads_it = ch == 0;
      bool given = ch != 0;  // the ROM header is not in the chunk list
      for (size_t i = 0; i < 4; ++i) {
        const uint64_t h = c.headers[i].position;
        if (h < end && h + 128 > start) reads_it = true;
        const uint64_t p = layout[i].payload, q = p + layout[i].length;
        if (p < end && q > start) {
          if (k.installs[i]) reads_it = true;
          if (!d.blocks[i].given) given = false;
        }
      }
      for (uint64_t at = start; at < end; ++at) given = given && d.bytes[at] == image[at];
      const uint8_t want = !reads_it ? TRUST_CHUNK_UNREAD : given ? TRUST_CHUNK_HELD : TRUST_CHUNK_FETCH;
      EXPECT_EQ(read[ch], reads_it ? 1 : 0) << "chunk " << ch;
      EXPECT_EQ(plan.use[ch], want) << "chunk " << ch;
      reads += reads_it;
      if (want == TRUST_CHUNK_FETCH) {
        fetch++;
        fetch_bytes += end - start;
      }
    }
    EXPECT_EQ(plan.read_chunks, reads);
    EXPECT_EQ(plan.fetch_chunks, fetch);
    EXPECT_EQ(plan.fetch_bytes, fetch_bytes);
  }
}

// A chunk is rebuilt with zeros where the format puts padding; an image
// signed with something else there is fetched, never trusted from the
// device.
TEST(ChunkPlan, PaddingThatIsNotZeroIsFetched) {
  std::vector<uint8_t> image =
      rom_build_image(ImageRom{}, {image_block(0, ROM_BLK_TYPE_NAND_RAW, "a", pattern_bytes(70001, 1)),
                                   image_block(1, ROM_BLK_TYPE_NAND_RAW, "b", pattern_bytes(10, 2))});
  const uint64_t padding = 128 + 128 + 70001;  // in chunk 1
  image[padding] = 1;
  const Companion c = companion_of(image);
  Device d{image, {{256, 70001, true}, {c.headers[1].position + 128, 10, true}}};
  std::vector<uint8_t> buffer(kChunk);
  EXPECT_FALSE(trust_rebuild_chunk(c, 1, device_stored, &d, buffer.data()));
  image[padding] = 0;
  const Companion clean = companion_of(image);
  EXPECT_TRUE(trust_rebuild_chunk(clean, 1, device_stored, &d, buffer.data()));
  EXPECT_EQ(0, std::memcmp(buffer.data(), image.data() + kChunk, image.size() - kChunk));
}

}  // namespace
