// SPDX-License-Identifier: Apache-2.0
#include "flash/install_ubi_volume.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "codec/decode.h"
#include "common/report.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "flash/install_codec_texts.h"
#include "flash/mtd/flash_texts.h"
#include "flash/mtd/mtd_platform.h"
#include "flash/mtd/mtd_target.h"
#include "flash/mtd/stop_request.h"
#include "flash/ubi/ubi_texts.h"
#include "flash/ubi/ubi_volume_lookup.h"
#include "flash/ubi_volume_route.h"

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

struct VolumeSink {
  int fd = -1;  // -1: discard
  WriteFn write = nullptr;
  const char* where = "";
  uint64_t written = 0;
  bool stopped = false;
  ProgressMeter* meter = nullptr;
};

int32_t volume_sink(void* context, const uint8_t* data, uint32_t length) {
  auto* s = static_cast<VolumeSink*>(context);
  if (flash_stop_signal() != 0) {
    s->stopped = true;
    return BK_STOPPED;
  }
  uint32_t done = 0;
  while (s->fd >= 0 && done < length) {
    const ssize_t n = s->write(s->fd, data + done, length - done);
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      bk_report(UBI_MSG_VOLUME_WRITE_FAILED, s->where);
      return BK_FAILED;
    }
    done += uint32_t(n);
  }
  s->written += length;
  progress_meter_update(s->meter, s->written);
  return static_cast<int32_t>(length);
}

int32_t decode_into(const FlashBlock& block, VolumeSink* sink) {
  const int32_t decoded = codec_decode(codec_payload_of(block.header, block.payload_offset), block.image,
                                       CodecOutput{volume_sink, sink, nullptr, 0}, FLASH_CODEC_TEXTS);
  if (sink->stopped) return BK_STOPPED;
  if (decoded == BK_CHANGED) return decoded;
  if (decoded < 0) bk_report(FLASH_MSG_DECODE_TYPE_FAILED, static_cast<int>(block.header.cypher));
  return decoded;
}

// The simulation file of the block, created anew.
int32_t simulate(const FlashBlock& block, ProgressMeter* meter) {
  char name[64] = {};
  mtd_simulation_name(block.header, block.header.id, name, sizeof name);
  const UniqueFd file(mtd_platform_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) {
    bk_report(MTD_MSG_OPEN_FAKE_FAILED, name);
    return BK_FAILED;
  }
  VolumeSink sink{file.get(), mtd_platform_write, name, 0, false, meter};
  return decode_into(block, &sink);
}

}  // namespace

int32_t install_ubi_volume_block(const FlashBlock& block, const InstallPlan& plan, int32_t index,
                                 ProgressMeter* meter) {
  std::string volume;
  const UbiVolumeRouteKind route = ubi_volume_route_of(block.header, plan, &volume);
  if (route != UBI_ROUTE_VOLUME) {
    ubi_report_route_refusal(index, block.header, route);
    return BK_FAILED;
  }
  if (plan.simulate) return simulate(block, meter);
  const BlockHeader& h = block.header;
  const char* name = volume.c_str();
  char partition[32];
  mtd_device_path(partition, sizeof partition, h.id);
  const UbiVolumeTarget target = ubi_find_volume(h.id, name);
  uint64_t size = UINT64_MAX;
  if (codec_decoded_size(codec_payload_of(h, block.payload_offset), block.image, &size) != CODEC_SIZE_KNOWN) {
    size = UINT64_MAX;
  }
  if (ubi_report_volume_refusal(index, target, partition, name, size)) return BK_FAILED;
  if (plan.discard) {
    VolumeSink sink{-1, nullptr, target.facts.node, 0, false, meter};
    return decode_into(block, &sink);
  }
  const int fd = ubi_platform_open_volume(target.facts.node);
  if (fd < 0) {
    bk_report(UBI_MSG_VOLUME_OPEN_FAILED, target.facts.node);
    return BK_FAILED;
  }
  if (ubi_platform_start_update(fd, int64_t(size)) < 0) {
    bk_report(UBI_MSG_VOLUME_UPDATE_FAILED, target.facts.node);
    ubi_platform_close(fd);
    return BK_FAILED;
  }
  VolumeSink sink{fd, ubi_platform_write, target.facts.node, 0, false, meter};
  const int32_t decoded = decode_into(block, &sink);
  ubi_platform_close(fd);
  if (decoded >= 0 && sink.written != size) {
    bk_report(UBI_MSG_VOLUME_SHORT, target.facts.node, static_cast<unsigned long long>(sink.written),
              static_cast<unsigned long long>(size));
    return BK_FAILED;
  }
  if (decoded >= 0 && plan.verbose) {
    bk_report(UBI_MSG_VOLUME_DONE, target.facts.node, name, static_cast<unsigned long long>(size));
  }
  return decoded;
}
