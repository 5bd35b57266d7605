// SPDX-License-Identifier: Apache-2.0
// The line of an image that does not suit its partition, the same in the
// pre-flight and, for a stream whose data the pre-flight could not see,
// in the installation before the partition is touched.
#pragma once

#include <cstdint>

#include "flash/ubi/ubi_image_check.h"

void ubi_report_image_fault(int32_t index, const UbiImageCheck& check, const UbiPartitionFacts& partition,
                            const char* where);
