// SPDX-License-Identifier: Apache-2.0
// The installation's words for the shared steps of the payload pipeline.
// Whichever writer a block goes to (a raw partition, a UBI image, a UBI
// volume), and in the pre-flight's measuring decode too, the same failure
// ends the block with the same line.
#pragma once

#include <cerrno>

#include "codec/payload_reader.h"
#include "flash/mtd/flash_texts.h"

inline constexpr CodecTexts FLASH_CODEC_TEXTS = {
    .invalid_type = FLASH_MSG_INVALID_TYPE,
    .invalid_type_errno = EINVAL,
    .seek_failed = FLASH_MSG_SEEK_FAILED,
    .malloc_failed = FLASH_MSG_MALLOC_FAILED,
    .read_failed = FLASH_MSG_READ_FAILED,
    // The image ended inside the payload: installing the shorter payload
    // padded would leave a partition that looks installed but is not.
    .payload_short = FLASH_MSG_PAYLOAD_SHORT,
};
