// SPDX-License-Identifier: Apache-2.0
// How far the block being written has come, for whoever watches: the
// pipeline measures, a watch (the terminal line, the machine-readable
// lines) decides what to show and how often.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/image_reader.h"

enum ProgressPhase {
  PROGRESS_START,  // the block's data begin to flow (after the erase)
  PROGRESS_STEP,   // more of the payload was taken
  PROGRESS_END,    // the block is written, its tail included
  PROGRESS_ABORT,  // the block failed or was stopped
};

struct ProgressEvent {
  ProgressPhase phase;
  int32_t index;           // the block's index in the image
  int32_t id;              // its partition number
  const char* name;        // as stored: a watch makes it safe to show
  const char* partition;   // the device or simulation file
  // How far the block has come: decoded bytes handed to the flash writer
  // against the decoded size, where that is known before decoding (the
  // stored length of a payload stored as is or scrambled, the size a
  // payload header declares); for a stream of open size, bytes of the stored
  // payload taken from the image against the stored length.
  uint64_t done;
  uint64_t total;
  uint64_t written;        // decoded bytes handed to the flash writer so far
  int percent;             // done * 100 / total, 100 only at PROGRESS_END
  double seconds;          // since PROGRESS_START
};

struct ProgressWatch {
  void (*fn)(void* context, const ProgressEvent& event);
  void* context;
};

struct ProgressMeter {
  const ProgressWatch* watch = nullptr;
  ProgressEvent event{};
  ImageReader* image = nullptr;
  int64_t payload_offset = 0;
  bool by_input = false;  // done counts the stored payload taken (see done)
  timespec started{};
};

// The block a meter follows: what its events name, and where its stored
// payload lies in the image.
struct ProgressBlock {
  int32_t index;          // the block's index in the image
  int32_t id;             // its partition number
  const char* name;       // as stored
  const char* partition;  // the device or simulation file
  ImageReader* image;
  int64_t payload_offset;
  uint32_t stored_length;
  // The decoded size, or nullptr when it is not known before decoding;
  // the meter then follows where the image's reads end over the stored
  // length.
  const uint64_t* decoded_total;
};

// Sets the meter up for one block and reports PROGRESS_START. With a null
// watch every call is a no-op.
void progress_meter_start(ProgressMeter* meter, const ProgressWatch* watch, const ProgressBlock& block);
// written: decoded bytes handed on so far. Where the image's reader tells
// nothing of where the decoder reads (a stream, a verified image), the
// decoded bytes stand in for it.
void progress_meter_update(ProgressMeter* meter, uint64_t written);
void progress_meter_end(ProgressMeter* meter, uint64_t written, bool complete);
