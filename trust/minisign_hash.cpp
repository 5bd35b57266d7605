// SPDX-License-Identifier: Apache-2.0
#include "trust/minisign_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "common/open_regular.h"
#include "common/heap_buffer.h"
#include "common/unique_fd.h"
#include "common/whole_io.h"
#include "trust/companion.h"

namespace {

// Pieces that stay in the processor's cache between the copy out of the
// page cache and the hashing: larger ones make BLAKE2b fetch them from
// memory a second time, smaller ones add system calls.
constexpr size_t kHashPiece = 1u << 16;

}  // namespace

int minisign_init() {
#if defined(__x86_64__) || defined(__i386__)
  // Only here does libsodium carry faster BLAKE2b code (SSSE3, AVX2) than
  // its portable one, and sodium_init() is what selects it: hashing a large
  // image then costs what it costs minisign. Elsewhere sodium_init() would
  // only link in what it selects among for other algorithms (some 30 KiB on
  // armhf, where every KiB counts) and change nothing verification uses.
  return sodium_init() < 0 ? BK_ERRNO : BK_OK;
#else
  return BK_OK;
#endif
}

int minisign_hash_fd(int fd, uint64_t size, uint8_t hash[MINISIGN_HASH_BYTES], ChunkDigests* chunks,
                     bool headers_only) {
  static_assert(kHashPiece == TRUST_CHUNK_SIZE, "each piece hashed is one chunk");
  HeapBuffer piece(kHashPiece);
  if (!piece) {
    errno = ENOMEM;
    return BK_ERRNO;
  }
  crypto_generichash_blake2b_state state;
  crypto_generichash_blake2b_init(&state, nullptr, 0, MINISIGN_HASH_BYTES);
  if (chunks != nullptr) {
    chunks->image_size = size;
    chunks->digests.assign(trust_chunk_count(size) * TRUST_CHUNK_DIGEST_BYTES, 0);
    chunks->recorded.clear();
    if (headers_only) chunks->recorded.assign(trust_chunk_count(size), 0);
  }
  WalkFollower walk;
  walk.size = size;
  uint64_t done = 0;
  while (done < size) {
    const size_t want = size - done < kHashPiece ? static_cast<size_t>(size - done) : kHashPiece;
    if (!bk_pread_all(fd, piece.data(), want, done)) return BK_ERRNO;
    crypto_generichash_blake2b_update(&state, piece.data(), want);
    const uint64_t index = done / kHashPiece;
    if (chunks != nullptr && headers_only && trust_walk_feed(&walk, done, piece.data(), want)) {
      chunks->recorded[index] = 1;
    }
    if (chunks != nullptr && (!headers_only || chunks->recorded[index] != 0)) {
      trust_chunk_digest(piece.data(), want, chunks->digests.data() + index * TRUST_CHUNK_DIGEST_BYTES);
    }
    done += want;
  }
  crypto_generichash_blake2b_final(&state, hash, MINISIGN_HASH_BYTES);
  return BK_OK;
}

int minisign_read_at(int fd, uint8_t* data, size_t length, uint64_t position) {
  return bk_pread_all(fd, data, length, position) ? BK_OK : BK_ERRNO;
}

int minisign_read_small_file(const char* path, size_t max, std::vector<uint8_t>* bytes) {
  const int opened = bk_open_regular(path);
  if (opened == BK_OPEN_NOT_REGULAR) return BK_EINVAL;
  UniqueFd fd(opened);
  if (!fd.valid()) return BK_ERRNO;
  // Room for what the file holds (the chunk list of a large image is
  // allowed megabytes; its usual size is far less), one byte more so that a
  // file that grew shows as larger, and never more than max + 1.
  struct stat st;
  size_t room = max + 1;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < max) {
    room = static_cast<size_t>(st.st_size) + 1;
  }
  bytes->assign(room, 0);
  const ssize_t have = bk_read_full(fd.get(), bytes->data(), bytes->size());
  if (have < 0) return BK_ERRNO;
  bytes->resize(static_cast<size_t>(have));
  return BK_OK;
}
