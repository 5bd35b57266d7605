// SPDX-License-Identifier: Apache-2.0
// Which chunks of a signed image an installation must fetch, and which it
// can rebuild from what the device already holds. The chunk list knows
// every block header and where it lies; the bytes around the headers are
// zero padding; the payload of a flash block is, in its stored form, what
// its partition holds (read back, and scrambled again for a scrambled
// block). A chunk rebuilt from those pieces that matches its signed digest
// is the signed chunk, byte for byte, and need not come over the network;
// any other chunk the installation reads is fetched. The chunk holding the
// ROM header is rebuilt only when the companion's lead holds the bytes
// before the first block header (fetched: the chunk list does not carry
// them); never is one holding stored bytes that no partition gives back (an LZMA
// payload: the partition holds the decoded data, which says nothing about
// a stream that was never kept).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trust/companion.h"

// Reads n stored payload bytes of block (an index into the chunk list's
// headers) from offset in its payload into out, as the image stores them,
// from what the device holds now. False when they cannot be had.
using TrustStoredBytes = bool (*)(void* ctx, size_t block, uint64_t offset, uint8_t* out, size_t n);

enum TrustChunkUse : uint8_t {
  TRUST_CHUNK_UNREAD = 0,  // the installation does not read it
  TRUST_CHUNK_HELD = 1,    // rebuilt from the device, matching its digest
  TRUST_CHUNK_FETCH = 2,   // to be fetched
};

struct TrustChunkPlan {
  std::vector<uint8_t> use;  // a TrustChunkUse per chunk
  uint64_t read_chunks = 0;  // chunks the installation reads
  uint64_t fetch_chunks = 0;
  uint64_t fetch_bytes = 0;
};

// The chunks an installation of the blocks marked in installs (one entry
// per header of the chunk list) reads: every chunk holding a block header
// (the walk reads them all) and every one holding payload bytes of an
// installed block.
std::vector<uint8_t> trust_chunks_read(const Companion& c, const std::vector<bool>& installs);

// Rebuilds chunk index into buffer (TRUST_CHUNK_SIZE bytes) from the
// headers, the zero padding and stored bytes: true when every byte of it
// could be had and the whole matches its signed digest.
bool trust_rebuild_chunk(const Companion& c, uint64_t index, TrustStoredBytes stored, void* ctx, uint8_t* buffer);

// The plan for the chunks read (trust_chunks_read): held where rebuilt,
// else fetched.
TrustChunkPlan trust_plan_chunks(const Companion& c, const std::vector<uint8_t>& read, TrustStoredBytes stored,
                                 void* ctx);
