// SPDX-License-Identifier: Apache-2.0
// Every fixed line of the rom subsystem (opening and checking images, the
// walk, show info and extraction), in one place, so the formats can be
// compared with what the device's operators and scripts expect at a glance.
// "%m" is the system's text for the current errno. The labelled header
// lines of the listings are in rom/listing.cpp.
#pragma once

inline constexpr char ROM_MSG_CREATE_FAILED[] = "failed to create file,%m,%s\n";
// A signed image whose bytes differ from what the signature covered.
inline constexpr char ROM_MSG_CHANGED_IN_FILE[] =
    "image changed after its signature was checked,%s: chunk at byte %llu differs, %s left incomplete\n";
inline constexpr char ROM_MSG_CHANGED_BEFORE_BLOCK[] =
    "image changed after its signature was checked,%s: chunk at byte %llu differs, stopped before block %d\n";
inline constexpr char ROM_MSG_COPY_FAILED[] = "failed to copy file,%m,%s\n";
inline constexpr char ROM_MSG_SUCK_HSIZE[] = "suck ,invalid blk header size,%d\n";
inline constexpr char ROM_MSG_EXTRACT_TO[] = "extract to %s ,%s\n";
inline constexpr char ROM_MSG_TOO_SMALL[] = "rom or block file too small,%d<%d\n";
// Beside it for a file shorter than one header, which the line above does
// not name: what the file is and what it lacks.
inline constexpr char ROM_MSG_HEADER_CUT[] = "%s: %d bytes, less than the 128 of a ROM or block header: cut short\n";
// The first header of a file named on the command line: the file is named.
inline constexpr char ROM_MSG_NOT_IMAGE_NAMED[] = "not a burnkit image (no ROM or block magic),%s\n";
inline constexpr char ROM_MSG_NOT_IMAGE[] = "not a burnkit image (no ROM or block magic)\n";
inline constexpr char ROM_MSG_OPEN_FAILED[] = "failed to open rom or block,%m,%s\n";
// A FIFO, a device or a directory: never read as an image.
inline constexpr char ROM_MSG_NOT_REGULAR[] = "rom or block is not a regular file,%s\n";
inline constexpr char ROM_MSG_FSTAT_FAILED[] = "failed to fstat rom or block,%m,%s\n";
inline constexpr char ROM_MSG_SEEK_FAILED[] = "failed to seek file,%m,%s\n";
inline constexpr char ROM_MSG_READ_HEADER_FAILED[] = "failed to read rom or block,size=%d,%m,%s\n";
inline constexpr char ROM_MSG_CHECK_FAILED[] = "failed to check file,%s\n";
inline constexpr char ROM_MSG_SEEK_VERIFY_FAILED[] = "failed to seek verify file,%m\n";
inline constexpr char ROM_MSG_MALLOC_FAILED[] = "failed to malloc,%d\n";
inline constexpr char ROM_MSG_READ_VERIFY_FAILED[] = "failed to read verify file,%m\n";
inline constexpr char ROM_MSG_VERIFY_ENDS_EARLY[] = "verify data ends early,%u<%u\n";
inline constexpr char ROM_MSG_INVALID_VERIFY[] = "invalid verify,0x%08x!=0x%08x\n";
inline constexpr char ROM_MSG_READ_ROM_HEADER_FAILED[] = "failed to read rom or block file,%m,%s\n";
inline constexpr char ROM_MSG_SEEK_BLOCK_FAILED[] = "failed to seek block,%m,%s\n";
inline constexpr char ROM_MSG_READ_BLOCK_FAILED[] = "failed to read block,%m,%s\n";
inline constexpr char ROM_MSG_INVALID_TOTAL[] = "invalid blk total,%u at offset %d\n";
inline constexpr char ROM_MSG_BAD_ROM_HCRC[] = "invalid rom hdr crc,0x%08x!=0x%08x\n";
inline constexpr char ROM_MSG_BAD_BLOCK_HCRC[] = "invalid blk hdr crc,0x%08x!=0x%08x\n";
inline constexpr char ROM_MSG_BLOCK_TOO_LARGE[] = "block too large to extract,%u bytes,at most %d,%s\n";
inline constexpr char ROM_MSG_OVER_THE_IMAGE[] = "will not write over the image being read,%s\n";
// The end of a listing or extraction with -f crc or checksum that met
// blocks failing those checks.
inline constexpr char ROM_MSG_BLOCKS_DAMAGED[] = "%d of %d %s failed %s checks\n";

// --check: one line per problem, each naming the block by index and name.
inline constexpr char ROM_MSG_CHECK_BAD_HCRC[] = "block %d (%s): bad header checksum\n";
inline constexpr char ROM_MSG_CHECK_BAD_DATA[] = "block %d (%s): data check failed, 0x%08x where the header says 0x%08x\n";
inline constexpr char ROM_MSG_CHECK_CUT[] = "block %d (%s): payload cut short, %u of %u bytes in the image\n";
inline constexpr char ROM_MSG_CHECK_READ_FAILED[] = "block %d (%s): failed to read its payload,%m\n";
// A verified reader refuses a chunk whose digest differs: the signature
// does not vouch for these bytes, which says more than the errno does.
inline constexpr char ROM_MSG_CHECK_NOT_SIGNED[] =
    "block %d (%s): its payload differs from what the signature vouches for (chunk at byte %llu): the image was changed or damaged after it was signed\n";
inline constexpr char ROM_MSG_CHECK_SHORT_HEADER[] =
    "block %d (%s): header size %u leaves its id, type and length outside its checksum\n";
inline constexpr char ROM_MSG_CHECK_BAD_CYPHER[] = "block %d (%s): cypher type %u is not one burnkit decodes\n";
inline constexpr char ROM_MSG_CHECK_BAD_HSIZE[] = "block %d: header size %u is not a block header's\n";
inline constexpr char ROM_MSG_CHECK_TAIL[] = "image ends %llu bytes into the header of block %d\n";
inline constexpr char ROM_MSG_ENDS_IN_PAYLOAD[] = "image ends inside the payload of block %d\n";
inline constexpr char ROM_MSG_CHECK_ROM_COUNTS[] =
    "rom header says %u blocks in %u bytes, the image holds %d blocks in %llu bytes\n";
inline constexpr char ROM_MSG_CHECK_GOOD[] = "%s: %d %s, no problem found\n";
