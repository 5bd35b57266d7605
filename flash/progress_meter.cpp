// SPDX-License-Identifier: Apache-2.0
#include "flash/progress_meter.h"

#include <unistd.h>

#include <cerrno>


namespace {

double seconds_since(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

void notify(ProgressMeter* meter) {
  meter->event.seconds = seconds_since(meter->started);
  const int saved = errno;  // a watch must not change what a following "%m" shows
  meter->watch->fn(meter->watch->context, meter->event);
  errno = saved;
}

}  // namespace

void progress_meter_start(ProgressMeter* meter, const ProgressWatch* watch, const ProgressBlock& block) {
  meter->watch = watch != nullptr && watch->fn != nullptr ? watch : nullptr;
  if (meter->watch == nullptr) return;
  const uint64_t total = block.decoded_total != nullptr ? *block.decoded_total : block.stored_length;
  meter->event = ProgressEvent{PROGRESS_START, block.index, block.id, block.name, block.partition, 0, total, 0, 0, 0};
  meter->image = block.image;
  meter->payload_offset = block.payload_offset;
  meter->by_input = block.decoded_total == nullptr;
  clock_gettime(CLOCK_MONOTONIC, &meter->started);
  notify(meter);
}

void progress_meter_update(ProgressMeter* meter, uint64_t written) {
  if (meter == nullptr || meter->watch == nullptr) return;
  ProgressEvent& e = meter->event;
  uint64_t done = written;
  // A reader that reads ahead in chunks of its own (signed, or a stream)
  // tells nothing of the decoder's place: the decoded bytes stand in for
  // it there.
  uint64_t at = 0;
  if (meter->by_input && meter->image != nullptr && meter->image->last_read_end(&at)) {
    done = at > uint64_t(meter->payload_offset) ? at - uint64_t(meter->payload_offset) : 0;
  }
  if (done > e.total) done = e.total;
  // A size that the image declared too small is held at the total; the
  // count only grows.
  if (done < e.done) done = e.done;
  e.phase = PROGRESS_STEP;
  e.done = done;
  e.written = written;
  // 100 is kept for the written block: the payload is all taken before the
  // decoder's last bytes and the padded tail reach the flash.
  const int percent = e.total == 0 ? 0 : static_cast<int>(done * 100 / e.total);
  e.percent = percent > 99 ? 99 : percent;
  notify(meter);
}

void progress_meter_end(ProgressMeter* meter, uint64_t written, bool complete) {
  if (meter == nullptr || meter->watch == nullptr) return;
  ProgressEvent& e = meter->event;
  e.written = written;
  if (complete) {
    e.phase = PROGRESS_END;
    e.done = e.total;
    e.percent = 100;
  } else {
    e.phase = PROGRESS_ABORT;
  }
  notify(meter);
  meter->watch = nullptr;
}
