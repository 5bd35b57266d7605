// SPDX-License-Identifier: Apache-2.0
#include "tools/mkrom/build.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "format/format.h"
#include "format/image_writer.h"
#include "tools/mkrom/block_writer.h"
#include "tools/mkrom/grid_align.h"
#include "tools/mkrom/input_file.h"
#include "tools/mkrom/output_file.h"
#include "tools/mkrom/report.h"
#include "tools/mkrom/stored_writer.h"
#include "tools/mkrom/texts.h"
#include "tools/mkrom/words.h"
#include "trust/companion.h"
#include "trust/comment_version.h"
#include "trust/sign_image.h"

namespace {

// Opens every input once before anything is written, so that a missing
// file or an image that cannot fit is reported at once rather than after
// minutes of compressing the blocks before it.
bool check_inputs(const MkromSettings& s, uint64_t start, const MkromLimits& limits) {
  uint64_t position = start;
  for (const BlockDesc& desc : s.blocks) {
    uint64_t size = MKROM_SIZE_UNKNOWN;
    if (!mkrom_input_check(desc.file, desc.origin, &size)) return false;
    if (size == MKROM_SIZE_UNKNOWN) continue;
    if (!mkrom_check_decoded_size(desc, size, limits.decoded_max)) return false;
    const uint64_t length = mkrom_block_least_length(desc, size);
    if (!mkrom_check_block_size(desc.origin, position, length, limits.image_max)) return false;
    position += mkrom_block_total(length);
    if (mkrom_grid_before_next(s, size_t(&desc - s.blocks.data()))) position += mkrom_grid_gap(position);
  }
  return true;
}

bool seal_rom_header(const MkromSettings& s, uint64_t end, OutputFile* out) {
  RomHeader h{};
  h.dev_id = s.rom.dev_id;
  h.flags = s.rom.flags;
  h.length = static_cast<uint32_t>(end - ROM_HEADER_SIZE);  // within the image limit, below 2^31
  h.blocks = static_cast<uint32_t>(s.blocks.size());
  format_set_text(h.dev_name, sizeof h.dev_name, s.rom.dev_name);
  format_set_text(h.oem_name, sizeof h.oem_name, s.rom.oem_name);
  format_set_text(h.version, sizeof h.version, s.rom.version);
  uint8_t bytes[ROM_HEADER_SIZE];
  format_seal_rom_header(&h, bytes);
  return mkrom_output_write(out, 0, bytes, sizeof bytes);
}

void print_block_line(size_t index, const BlockDesc& desc, const BlockResult& r) {
  // A pipe read by the LZMA encoder cannot tell how much it delivered.
  std::string input = r.input_length == MKROM_SIZE_UNKNOWN ? "-" : std::to_string(r.input_length);
  std::printf(MKROM_LINE_BLOCK, index, desc.name.c_str(), format_block_type_name(desc.type), desc.id,
              format_cypher_type_name(desc.cypher), input.c_str(), r.length, r.total, r.verify);
}

bool write_all(const MkromSettings& s, const MkromLimits& limits, OutputFile* out, uint64_t* size) {
  const bool rom = s.kind == MKROM_OUTPUT_ROM;
  uint64_t position = 0;
  if (rom) {
    static const uint8_t placeholder[ROM_HEADER_SIZE] = {};
    if (!mkrom_output_write(out, 0, placeholder, sizeof placeholder)) return false;
    position = ROM_HEADER_SIZE;
  }
  for (size_t i = 0; i < s.blocks.size(); ++i) {
    const BlockDesc& desc = s.blocks[i];
    BlockResult r;
    if (!mkrom_write_block(desc, mkrom_block_lzma(s.lzma, desc.lzma),
                           BlockPlace{out, position, mkrom_grid_before_next(s, i)}, limits, &r))
      return false;
    position += r.total;
    if (s.verbose) print_block_line(i, desc, r);
  }
  if (rom && !seal_rom_header(s, position, out)) return false;
  if (s.verbose) {
    if (rom) {
      std::printf(MKROM_LINE_ROM, s.output.c_str(), s.blocks.size(), static_cast<uint32_t>(position - ROM_HEADER_SIZE),
                  static_cast<unsigned long long>(position));
    } else {
      std::printf(MKROM_LINE_BLOCK_FILE, s.output.c_str(), static_cast<unsigned long long>(position));
    }
    std::fflush(stdout);
  }
  *size = position;
  return true;
}

bool load_sign_key(const std::string& path, MinisignSecretKey* key) {
  int error = 0;
  const char* why = trust_load_secret_key(path.c_str(), key, &error);
  if (why == nullptr) return true;
  if (error != 0) {
    mkrom_error(MKROM_MSG_SIGN_KEY_READ, path.c_str(), std::strerror(error));
  } else {
    mkrom_error(MKROM_MSG_SIGN_KEY_INVALID, path.c_str(), why);
  }
  return false;
}

// SOURCE_DATE_EPOCH, when a reproducible build sets it, else now.
long long signature_time() {
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long t = std::strtoll(epoch, &end, 10);
    if (errno == 0 && *end == '\0' && t >= 0) return t;
  }
  return static_cast<long long>(std::time(nullptr));
}

// Signs the complete image, still under its temporary name.
bool sign_output(const MkromSettings& s, const MinisignSecretKey& key, OutputFile* out, uint64_t size,
                 std::string* text, std::vector<uint8_t>* companion) {
  // The ROM version goes where the signature vouches for it, so that an
  // installer can refuse an older image before it reads a byte of it. The
  // comment is one line of tab-separated fields: a version that would
  // break either is refused rather than cut.
  for (const char c : s.rom.version) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      mkrom_error(MKROM_MSG_SIGN_VERSION, s.rom.version.c_str());
      return false;
    }
  }
  const std::string comment =
      trust_comment_with_version(trust_default_comment(signature_time(), mkrom_base_name(s.output)), s.rom.version);
  if (trust_sign_with_companion(out->fd.get(), size, key, comment, text, companion) != BK_OK) {
    mkrom_error(MKROM_MSG_SIGN_READ, s.output.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// A file beside the image, replaced as atomically as the image.
bool write_beside(const std::string& path, const void* data, size_t size) {
  OutputFile file;
  if (!mkrom_output_open(path, &file)) return false;
  if (!mkrom_output_write(&file, 0, data, size)) {
    mkrom_output_abandon(&file);
    return false;
  }
  return mkrom_output_commit(&file);
}

// The companion first, then the signature that vouches for it: stopped in
// between, the old signature names another companion and is refused with
// the new image, never the other way round.
bool write_signature(const MkromSettings& s, const std::string& text, const std::vector<uint8_t>& companion) {
  const std::string sig_path = s.output + ".minisig";
  return write_beside(sig_path + TRUST_COMPANION_SUFFIX, companion.data(), companion.size()) &&
         write_beside(sig_path, text.data(), text.size());
}

}  // namespace

int mkrom_build(const MkromSettings& s, const MkromLimits& limits) {
  const uint64_t start = s.kind == MKROM_OUTPUT_ROM ? ROM_HEADER_SIZE : 0;
  const bool sign = !s.sign_key.empty();
  MinisignSecretKey key;
  if (sign && !load_sign_key(s.sign_key, &key)) return BK_ERRNO;
  if (!check_inputs(s, start, limits)) return BK_ERRNO;
  OutputFile out;
  if (!mkrom_output_open(s.output, &out)) return BK_ERRNO;
  uint64_t size = 0;
  std::string signature;
  std::vector<uint8_t> companion;
  if (!write_all(s, limits, &out, &size) || (sign && !sign_output(s, key, &out, size, &signature, &companion))) {
    mkrom_output_abandon(&out);
    return BK_ERRNO;
  }
  if (!mkrom_output_commit(&out)) return BK_ERRNO;
  // After the image: an interruption in between leaves the old signature,
  // which the new image fails, never a signature of an image not written.
  return !sign || write_signature(s, signature, companion) ? BK_OK : BK_ERRNO;
}
