// SPDX-License-Identifier: Apache-2.0
// The part of the pre-flight that only reading the whole image file can
// tell, before anything is erased: that the image ends where its walk
// ends and holds what its ROM header counts (a file cut at a block
// boundary walks cleanly otherwise), that every byte can be read and, for
// a signed image, that every chunk matches the signed chunk list (an image
// damaged on disk before the run would otherwise be found only in the
// middle of the installation, with the partitions before it replaced), and
// what an open-size LZMA stream decodes to (known only at its end mark, so
// its fit is known only by decoding it once).
//
// A stream cannot be read twice: none of this applies to one.
#pragma once

#include <cstdint>
#include <vector>

#include "common/image_reader.h"
#include "flash/install_plan.h"
#include "flash/preflight.h"
#include "format/format.h"
#include "rom/walk.h"

// After the gathering walk came to the file's end: one line for each way
// the file disagrees with the blocks found (bytes after the last block too
// few for a header, a last block whose padding the file lacks, a ROM
// header's block count or length that are not those of the blocks).
// first: the position of the first block. A payload that the file cuts
// short is its block's refusal, not said again here. Returns how many
// lines.
int preflight_file_disagreements(const RomWalk& walk, const RomHeader& rom, int64_t first,
                                 const std::vector<PreflightBlock>& blocks);

// Reads every byte of the image once, from its first to its last, the way
// the installation will read them (through the image's source: a signed
// image's chunks are each compared with their signed digest). BK_OK, or
// BK_FAILED after its line: a read that fails, or a chunk that does not
// match its signature.
int preflight_read_whole(const RomWalk& walk);

// For every selected flash block whose decoded size only its stream's end
// mark tells: decodes it once, to nowhere, up to what its partition can
// take, so that the verdict knows its size or that it does not fit.
// image: the run's reader of the image. Blocks whose partition did not
// answer are left alone (their verdict refuses them anyway).
void preflight_measure_open_streams(std::vector<PreflightBlock>* blocks, ImageReader& image,
                                    const InstallPlan& plan);
