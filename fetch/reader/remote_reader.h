// SPDX-License-Identifier: Apache-2.0
// The reader of a signed image on an HTTP server: a verified reader whose
// chunks come from two places. A chunk the plan marks held is rebuilt from
// what the device holds (trust/chunk_plan.h); every other chunk is fetched,
// with the fetch chunks that follow it in one range, up to a megabyte at a
// time. Either way a chunk is handed out only after it matched its signed
// digest: a fetched chunk that does not is fetched once more, alone, and
// then refused (EBADMSG, as the verified reader of a file refuses), as is
// everything after it; a held chunk that no longer rebuilds is fetched. So
// nothing but the signed bytes ever leaves this reader, whatever the server
// or the network did.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <vector>

#include "common/image_reader.h"
#include "fetch/http_fetcher.h"
#include "trust/chunk_plan.h"
#include "trust/companion.h"

struct RemoteReadStats {
  uint64_t fetched_bytes = 0;   // chunk bytes asked of the server, again ones included
  uint64_t refetched_chunks = 0;
  uint64_t rebuilt_chunks = 0;  // held chunks handed out from the device
};

class RemoteImageReader final : public ImageReader {
 public:
  // Chunks at most fetched in one range: a megabyte, so that a run of
  // changed chunks costs one request per megabyte, and memory stays small.
  static constexpr uint32_t kRunChunks = 16;

  // fetcher has been opened; companion is the checked chunk list; use the
  // plan's TrustChunkUse per chunk (a chunk not marked held is fetched when
  // it is read); stored gives the device's stored bytes. All outlive this.
  RemoteImageReader(HttpFetcher* fetcher, const Companion* companion, const std::vector<uint8_t>* use,
                    TrustStoredBytes stored, void* ctx);
  // False when its buffers could not be allocated.
  bool ready() const { return window_.size() == size_t(kRunChunks) * TRUST_CHUNK_SIZE && !held_.empty(); }

  ImageKind kind() const override { return ImageKind::kVerified; }
  ssize_t read_at(uint64_t at, void* data, size_t n) override;
  uint64_t size() const override { return companion_->chunks.image_size; }
  // No file here to fstat: a regular file of the signed size, so that the
  // walk sees the image it will read.
  int stat(struct stat* st) const override;
  const RemoteReadStats& stats() const { return stats_; }

 private:
  const uint8_t* chunk(uint64_t index);
  const uint8_t* fetch_run(uint64_t index);
  bool fetch_into(uint64_t first, uint64_t count, uint8_t* out);

  HttpFetcher* fetcher_;
  const Companion* companion_;
  const std::vector<uint8_t>* use_;
  TrustStoredBytes stored_;
  void* ctx_;
  std::vector<uint8_t> window_;  // the chunks of the last run fetched
  uint64_t window_first_ = 0;
  uint64_t window_count_ = 0;    // of them checked and good
  std::vector<uint8_t> held_;    // the last chunk rebuilt
  uint64_t held_index_ = UINT64_MAX;
  uint64_t refused_index_ = UINT64_MAX;  // fetched twice, wrong twice
  RemoteReadStats stats_;
};
