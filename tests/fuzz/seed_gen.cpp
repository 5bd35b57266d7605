// SPDX-License-Identifier: Apache-2.0
// Writes the hand-made part of the seed corpora: images that are broken in
// the ways tests/support/image_builder.h can break them, LZMA payloads with hostile
// headers, and scrambler chunks of the lengths that matter. make_seeds.sh
// adds the images mkrom builds and runs this program; the seeds are kept
// small (a few KiB per target) so that they can live in the tree.
//
//   fuzz_seed_gen <corpus dir>   writes <dir>/{images,install,lzma,scramble}/
//
// images/ seeds both show info and extraction.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/lzma_encode.h"
#include "codec/scramble.h"
#include "format/format.h"
#include "tests/support/image_builder.h"
#include "tests/support/lzma_payload.h"
#include "tests/support/scramble_with.h"
#include "tests/fuzz/fuzz_trust_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (uint8_t& byte : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = uint8_t(x >> 24);
  }
  return b;
}

// The dictionary size field (bytes 1 to 4, little-endian) set to value.
Bytes with_dictionary(Bytes payload, uint32_t value) {
  for (int i = 0; i < 4; ++i) payload[1 + i] = uint8_t(value >> (8 * i));
  return payload;
}

Bytes image(const std::vector<ImageBlock>& blocks) { return rom_build_image(ImageRom{}, blocks); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Seed {
  std::string name;
  Bytes bytes;
};

std::vector<Seed> broken_images() {
  const Bytes small = text("seed payload\n");
  std::vector<Seed> seeds;
  auto add = [&](const std::string& name, Bytes bytes) { seeds.push_back({name, std::move(bytes)}); };

  add("empty", {});
  add("short-file", Bytes(100, 0));
  {
    ImageRom r;
    r.bad_hcrc = true;
    add("rom-bad-hcrc", rom_build_image(r, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", small)}));
  }
  {
    ImageRom r;
    r.hsize = 200;
    add("rom-hsize-200", rom_build_image(r, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", small)}));
  }
  {
    ImageRom r;
    r.hsize = 16;  // the walk starts inside the ROM header
    add("rom-hsize-16", rom_build_image(r, {image_block(1, ROM_BLK_TYPE_NAND_RAW, "kernel", small)}));
  }
  {
    ImageRom r;
    r.magic = 0x12345678u;
    add("rom-bad-magic", rom_build_image(r, {}));
  }
  // One faulty block, followed by a sound one where the fault decides
  // whether and where the walk goes on.
  auto faulty = [&](const std::string& name, auto change, bool followed = false) {
    ImageBlock b = image_block(0, ROM_BLK_TYPE_NAND_RAW, "rootfs", small);
    change(b);
    std::vector<ImageBlock> blocks{b};
    if (followed) blocks.push_back(image_block(2, ROM_BLK_TYPE_NOR_RAW, "after", text("next")));
    add(name, image(blocks));
  };
  faulty("blk-hsize-145", [](ImageBlock& b) { b.hsize = 145; }, true);
  faulty("blk-hsize-144", [](ImageBlock& b) { b.hsize = 144; }, true);
  faulty("blk-hsize-16", [](ImageBlock& b) { b.hsize = 16; }, true);
  faulty("blk-hsize-huge", [](ImageBlock& b) { b.hsize = 0xFFFFFFFFu; });
  faulty("blk-total-0", [](ImageBlock& b) { b.total = 0; }, true);
  faulty("blk-total-1", [](ImageBlock& b) { b.total = 1; }, true);
  faulty("blk-total-wraps", [](ImageBlock& b) { b.total = 0xFFFFFFF0u; }, true);
  faulty("blk-total-2g", [](ImageBlock& b) { b.total = 0x80000000u; });
  // The next header lies inside this block's payload.
  faulty("blk-total-overlap", [](ImageBlock& b) { b.total = 144; }, true);
  faulty("blk-length-huge", [](ImageBlock& b) { b.length = 0xFFFFFF00u; });
  faulty("blk-length-past-end", [](ImageBlock& b) { b.length = 5000; });
  faulty("blk-bad-hcrc", [](ImageBlock& b) { b.bad_hcrc = true; }, true);
  faulty("blk-bad-magic", [](ImageBlock& b) { b.magic = 0xDEADBEEFu; }, true);
  faulty("blk-corrupt-crc", [](ImageBlock& b) { b.corrupt_payload = true; });
  faulty("blk-corrupt-sum", [](ImageBlock& b) {
    b.flags = ROM_FLAG_CHECKSUM;
    b.corrupt_payload = true;
  });
  faulty("blk-check-0x0300", [](ImageBlock& b) { b.flags = 0x0300; });
  faulty("blk-cypher-7", [](ImageBlock& b) { b.cypher = 7; });
  faulty("blk-type-99", [](ImageBlock& b) { b.type = 99; });
  faulty("blk-type-bin", [](ImageBlock& b) { b.type = ROM_BLK_TYPE_BIN; }, true);
  faulty("blk-id-negative", [](ImageBlock& b) { b.id = -1; });
  faulty("blk-id-large", [](ImageBlock& b) { b.id = 2147483647; });
  faulty("blk-name-slashes", [](ImageBlock& b) { b.name = "../../etc/passwd"; });
  faulty("blk-name-dots", [](ImageBlock& b) { b.name = ".."; });
  faulty("blk-name-full", [](ImageBlock& b) { b.name = "sixteen-chars-xx"; });
  // An escape sequence, a carriage return and a forged line in a name.
  faulty("blk-name-escape", [](ImageBlock& b) { b.name = "k\x1b[2J\r\nblk id:5\xff"; });
  faulty("blk-empty-payload", [](ImageBlock& b) { b.payload.clear(); });

  // Cypher types, each as the sole block of a block file.
  add("file-cypher3", rom_build_block(image_block(0, ROM_BLK_TYPE_NAND_OOB, "oob",
                                                  scrambled(pattern(2 * 64 + 7, 3), ROM_BLK_CT_CYPHER3),
                                                  ROM_BLK_CT_CYPHER3)));
  add("file-cypher4", rom_build_block(image_block(1, ROM_BLK_TYPE_NOR_RAW, "nor",
                                                  scrambled(pattern(100, 4), ROM_BLK_CT_CYPHER4), ROM_BLK_CT_CYPHER4)));
  add("file-then-block",
      concat(rom_build_block(image_block(1, ROM_BLK_TYPE_NAND_RAW, "one", small, ROM_BLK_CT_CYPHER2)),
             rom_build_block(image_block(2, ROM_BLK_TYPE_NAND_RAW, "two", small, ROM_BLK_CT_AES))));
  add("trailing-127",
      concat(image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "k", small, ROM_BLK_CT_DES)}), Bytes(127, 0xEE)));
  add("trailing-128", concat(image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "k", small)}), Bytes(128, 0)));

  // cypher1: sound, open size, truncated, and headers that ask too much.
  const Bytes plain = concat(small, pattern(60, 1));
  const Bytes packed = lzma_payload(plain);
  LzmaEncodeOptions open;
  open.open_size = true;
  add("c1-sound", image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz", packed, ROM_BLK_CT_CYPHER1)}));
  add("c1-open-size",
      image({image_block(2, ROM_BLK_TYPE_NOR_RAW, "lz", lzma_payload(plain, open), ROM_BLK_CT_CYPHER1)}));
  Bytes truncated = image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz", packed, ROM_BLK_CT_CYPHER1)});
  truncated.resize(truncated.size() - 40);
  add("c1-truncated", truncated);
  add("c1-dict-4g", image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz", with_dictionary(packed, 0xFFFFFFFFu),
                                       ROM_BLK_CT_CYPHER1)}));
  add("c1-open-dict-4g", image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz",
                                            with_dictionary(lzma_payload(plain, open), 0xFFFFFFFFu),
                                            ROM_BLK_CT_CYPHER1)}));
  Bytes props225 = packed;
  props225[0] = 225;
  add("c1-props-225", image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz", props225, ROM_BLK_CT_CYPHER1)}));
  add("c1-header-only", image({image_block(1, ROM_BLK_TYPE_NAND_RAW, "lz", Bytes(packed.begin(), packed.begin() + 13),
                                           ROM_BLK_CT_CYPHER1)}));
  return seeds;
}

std::vector<Seed> lzma_seeds() {
  const Bytes plain = concat(text("lzma seed "), pattern(120, 7));
  std::vector<Seed> seeds;
  const Bytes packed = lzma_payload(plain);
  seeds.push_back({"sound", packed});
  LzmaEncodeOptions o;
  o.open_size = true;
  seeds.push_back({"open-size", lzma_payload(plain, o)});
  o = LzmaEncodeOptions{};
  o.end_mark = true;
  seeds.push_back({"end-mark", lzma_payload(plain, o)});
  o = LzmaEncodeOptions{};
  o.lc = 8;
  o.lp = 4;
  o.pb = 4;
  seeds.push_back({"lc8-lp4-pb4", lzma_payload(plain, o)});
  seeds.push_back({"empty", lzma_payload(Bytes{})});
  seeds.push_back({"long-run", lzma_payload(Bytes(300000, 'A'))});
  seeds.push_back({"dict-4g", with_dictionary(packed, 0xFFFFFFFFu)});
  seeds.push_back({"dict-0", with_dictionary(packed, 0)});
  Bytes props = packed;
  props[0] = 225;
  seeds.push_back({"props-225", props});
  seeds.push_back({"truncated", Bytes(packed.begin(), packed.end() - 30)});
  seeds.push_back({"short-header", Bytes(packed.begin(), packed.begin() + 9)});
  return seeds;
}

std::vector<Seed> scramble_seeds() {
  std::vector<Seed> seeds;
  for (size_t length : {0, 1, 31, 32, 33, 40, 63, 64, 65, 100, 257}) {
    seeds.push_back({"len-" + std::to_string(length), pattern(length, uint8_t(length))});
  }
  // An odd first byte: the next 192 bytes are the table (all zero here).
  Bytes own = Bytes(1 + SCRAMBLE_TABLE_SIZE, 0);
  own[0] = 1;
  Bytes counting(32);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i);
  seeds.push_back({"zero-table", concat(own, concat(counting, pattern(40, 9)))});
  return seeds;
}

// The stage bytes of fuzz_install.cpp, one set per seed image in turn: a
// plain real run, a verbose simulation, discard with block alignment and a
// zero pad byte, -s with bad blocks and a selection, device faults, every
// NAND erase block bad, failing page and OOB writes, a failing simulation
// file, and NOR partitions written byte by byte.
const uint8_t kInstallStages[][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x11, 0x00, 0x10, 0x62, 0x00, 0x00, 0x00, 0x00},
    {0x2A, 0x00, 0x21, 0x54, 0x00, 0x00, 0x00, 0x00},
    {0xC5, 0x07, 0x21, 0x40, 0x03, 0x00, 0x00, 0x00},
    {0x04, 0x00, 0x00, 0x78, 0x00, 0x89, 0x02, 0x01},
    {0x05, 0x00, 0x00, 0x7B, 0x80, 0x08, 0x00, 0x00},
    {0x00, 0x00, 0x11, 0x11, 0xFF, 0x00, 0x00, 0x00},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x00, 0x01},
    {0x01, 0x00, 0x11, 0x11, 0x00, 0x81, 0x01, 0x08},
    {0x04, 0x00, 0x44, 0x54, 0x00, 0x40, 0x00, 0x00},
};

// The broken images that matter to an installation beyond the walk they
// share with show info.
bool install_seed(const std::string& name) {
  static const char* const kNames[] = {
      "rom-hsize-16",  "blk-hsize-145",  "blk-total-wraps", "blk-length-huge", "blk-length-past-end",
      "blk-cypher-7",  "blk-type-bin",   "blk-id-negative", "blk-name-slashes", "file-cypher3",
      "file-cypher4",  "file-then-block", "c1-sound",       "c1-open-size",     "c1-truncated",
      "c1-dict-4g",    "blk-empty-payload"};
  for (const char* n : kNames)
    if (name == n) return true;
  return false;
}

bool write_seed(const std::string& dir, const Seed& seed, const Bytes& prefix = {}) {
  return rom_write_file(dir + "/" + seed.name, concat(prefix, seed.bytes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"images", "install", "lzma", "scramble", "trust"}) ::mkdir((root + "/" + sub).c_str(), 0755);

  bool ok = true;
  size_t stage = 0;
  for (const Seed& seed : broken_images()) {
    ok = ok && write_seed(root + "/images", seed);
    if (!install_seed(seed.name)) continue;
    const uint8_t* s = kInstallStages[stage++ % (sizeof kInstallStages / sizeof kInstallStages[0])];
    ok = ok && write_seed(root + "/install", seed, Bytes(s, s + 8));
  }
  for (const Seed& seed : lzma_seeds()) ok = ok && write_seed(root + "/lzma", seed);
  for (const Seed& seed : scramble_seeds()) ok = ok && write_seed(root + "/scramble", seed);
  // The fixture's genuine files: mutations of them reach every stage of
  // the check.
  const FuzzTrustFixture trust = fuzz_trust_fixture();
  for (const auto& [name, text] : {std::pair<const char*, const std::string&>{"public-key", trust.public_key_text},
                                   {"signature", trust.signature_text},
                                   {"legacy-signature", trust.legacy_text},
                                   {"secret-key", trust.secret_key_text}}) {
    ok = ok && rom_write_file(root + "/trust/" + name, Bytes(text.begin(), text.end()));
  }
  if (!ok) {
    std::fprintf(stderr, "%s: cannot write the seeds under %s\n", argv[0], root.c_str());
    return 1;
  }
  return 0;
}
