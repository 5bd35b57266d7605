// SPDX-License-Identifier: Apache-2.0
// The pre-flight of a ubi block: besides what every NAND block is checked
// for, its image must suit the partition (erase block size, data offset,
// VID header offset, whole erase blocks that fit the good ones) and the
// partition must not be attached to UBI. The image's first erase blocks
// are decoded for it where the image can be read ahead (a file); a stream
// is checked the same way by the installation, before its partition is
// touched.
#pragma once

#include <cstdint>

#include "common/image_reader.h"
#include "flash/install_plan.h"
#include "flash/preflight.h"

// Decodes up to the first two erase blocks of the largest kind UBI runs on
// into block->ubi_head (quietly: a payload that cannot be decoded is found
// out by the other checks).
// The most of a ubi block's decoded bytes the look ahead reads (held only
// while it reads them): two erase blocks of 1 MiB, the largest NAND erase
// blocks in use.
inline constexpr uint32_t PREFLIGHT_UBI_HEAD_MAX = 2 * 1024 * 1024;
void preflight_ubi_gather(ImageReader& image, int32_t payload_offset, PreflightBlock* block);

// On the open partition: whether UBI is attached to it, and the VID header
// offset its EC headers carry.
void preflight_ubi_probe(int fd, int32_t id, const InstallPlan& plan, PreflightPartition* p);

// PREFLIGHT_INSTALL, or PREFLIGHT_UBI_REFUSED.
PreflightVerdict preflight_ubi_verdict(const PreflightBlock& block);

// A ubi-volume block: the volume on the UBI device attached to its
// partition (real runs; a simulation writes a file and looks at no UBI).
void preflight_ubi_volume_probe(const BlockHeader& header, const InstallPlan& plan, PreflightPartition* p);

// PREFLIGHT_INSTALL, or PREFLIGHT_UBI_REFUSED (no device, no such volume,
// one too small, a size not stated in advance).
PreflightVerdict preflight_ubi_volume_verdict(const PreflightBlock& block, const InstallPlan& plan);

// The line of a PREFLIGHT_UBI_REFUSED block.
void preflight_ubi_report(const PreflightBlock& block);
