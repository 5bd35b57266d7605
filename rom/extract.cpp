#include "rom/extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "codec/copy.h"
#include "codec/decode.h"
#include "common/unique_fd.h"

std::string rom_extract_name(const char* extract_dir, const RomWalk& walk, bool bad_hcrc) {
  std::string name = rom_text(walk.header.name, sizeof walk.header.name).text;
  for (char& c : name)
    if (c == '/') c = '_';
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%d-%d-%s-%s", walk.index, walk.header.id,
                rom_block_type_name(walk.header.type), bad_hcrc ? "bad-" : "");
  return std::string(extract_dir) + "/" + prefix + name;
}

int rom_extract_block(const RomWalk& walk, const std::string& file_name, int with_header) {
  // 0777 as reduced by the umask, like any file a user's tool creates.
  UniqueFd out(::open(file_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
  if (!out.valid()) {
    std::printf("failed to create file,%m,%s\n", file_name.c_str());
    std::fflush(stdout);
    return ROM_EXTRACT_NO_FILE;
  }
  const BlockHeader& h = walk.header;
  bool ok;
  if (with_header) {
    const int32_t copied = rom_copy(walk.fd, walk.position, h.total, out.get(), 0);
    ok = copied == static_cast<int32_t>(h.total);
    if (!ok && copied >= 0) errno = ENODATA;  // the image ended inside the block
  } else {
    ok = rom_decode(h.cypher, walk.fd, rom_walk_payload_offset(walk), h.length, out.get()) > 0;
  }
  if (!ok) {
    std::printf("failed to copy file,%m,%s\n", file_name.c_str());
    std::fflush(stdout);
    return BK_FAILED;
  }
  return ROM_EXTRACT_WRITTEN;
}
