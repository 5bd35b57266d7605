// SPDX-License-Identifier: Apache-2.0
// cypher1 payloads (the 13-byte LZMA header and the stream) made on the
// spot by the encoder the image builder uses.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/lzma_encode.h"

// The payload of plain; empty when the encoder fails.
std::vector<uint8_t> lzma_payload(const std::vector<uint8_t>& plain, const LzmaEncodeOptions& options = {});

// The payload of length bytes read from in's current position, for inputs
// too large to hold in memory; empty when the encoder fails.
std::vector<uint8_t> lzma_payload_of_fd(int in, uint64_t length, const LzmaEncodeOptions& options);
