// SPDX-License-Identifier: Apache-2.0
// What a signature covers, read from an open descriptor: the BLAKE2b-512
// hash of the whole file for a prehashed signature, the file itself for a
// legacy one. Both read by position and leave the file offset alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"
#include "trust/chunk_digests.h"
#include "trust/minisign_format.h"

// Readies libsodium for hashing. BK_OK, or BK_ERRNO when it cannot be used.
int minisign_init();

// Hashes size bytes from offset 0, and records the digest of every chunk
// in *chunks when given; with headers_only, of the chunks that hold the
// headers the block walk reads, which is all that show info reads. BK_OK,
// or BK_ERRNO with errno set (EIO when the file ended early).
int minisign_hash_fd(int fd, uint64_t size, uint8_t hash[MINISIGN_HASH_BYTES], ChunkDigests* chunks = nullptr,
                     bool headers_only = false);

// Reads exactly length bytes at position. BK_OK, or BK_ERRNO with errno
// set (EIO when the file ended early).
int minisign_read_at(int fd, uint8_t* data, size_t length, uint64_t position);

// Reads a whole small file (a key or a signature): at most max + 1 bytes,
// so that a larger one shows as larger. BK_OK, BK_ERRNO with errno set, or
// BK_EINVAL for anything but a regular file (opened without blocking, so a
// FIFO cannot hang the run).
int minisign_read_small_file(const char* path, size_t max, std::vector<uint8_t>* bytes);
