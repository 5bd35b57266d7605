// SPDX-License-Identifier: Apache-2.0
// Every fixed text of the flash subsystem, in one place, so the formats can
// be compared with what the device's operators and scripts expect at a
// glance. "%m" is the system's text for the current errno.
#pragma once

// Targets and geometry.
inline constexpr char MTD_MSG_OPEN[] = "open mtd:%s\n";
inline constexpr char MTD_MSG_OPEN_FAILED[] = "failed to open mtd,%m,%s\n";
inline constexpr char MTD_MSG_INFO[] = "info mtd:type=%s,size=%-4d,block=%-4d,page=%-4d,oob=%-4d\n";
inline constexpr char MTD_MSG_OPEN_FAKE[] = "open fake:%s\n";
inline constexpr char MTD_MSG_OPEN_FAKE_FAILED[] = "failed to open fake mtd,%m,%s\n";
// The simulation file's name is the image itself: replacing it would destroy
// the input of the run.
inline constexpr char MTD_MSG_FAKE_IS_IMAGE[] = "will not write over the image being read,%s\n";
inline constexpr char MTD_MSG_GETINFO_FAILED[] = "failed to MEMGETINFO mtd %m\n";
// A geometry with a zero erase or page size (or pages that do not tile an
// erase block) would make the erase loop and the chunking stand still.
inline constexpr char MTD_MSG_BAD_GEOMETRY[] = "unusable mtd geometry,block=%u,page=%u\n";

// Erase.
inline constexpr char MTD_MSG_SKIP_BAD[] = "Skipping bad block at 0x%08x\n";
inline constexpr char MTD_MSG_NO_BAD_CHECK[] = "Bad block check not available\n";
inline constexpr char MTD_MSG_BAD_QUERY_FAILED[] = "MTD get bad block failed: %m\n";
inline constexpr char MTD_MSG_ERASE_PROGRESS[] = "\rErasing %d Kibyte @ %x -- %2llu %% complete.";
inline constexpr char MTD_MSG_ERASE_FAILED[] = "MTD Erase failure: %m\n";
// --markbad: what became of a worn erase block.
inline constexpr char MTD_MSG_ERASE_MARKED_BAD[] = "Marked bad block at 0x%08x after its erase failed\n";
inline constexpr char MTD_MSG_SET_BAD_FAILED[] = "failed to MEMSETBADBLOCK,%m\n";

// Writers.
inline constexpr char FLASH_MSG_UNKNOWN_LAYOUT[] = "Unknown data type.\n";
inline constexpr char FLASH_MSG_GETINFO_FAILED[] = "failed to MEMGETINFO,%m\n";
inline constexpr char FLASH_MSG_NOT_NAND[] = "Unknown flash (not normal NAND)\n";
inline constexpr char FLASH_MSG_GETOOBSEL_FAILED[] = "failed to MEMGETOOBSEL,%m\n";
inline constexpr char FLASH_MSG_NOT_PAGE_ALIGNED[] = "buffer not page aligned, bufleft = %d,pagelen = %d\n";
inline constexpr char FLASH_MSG_NAND_TOO_BIG[] =
    "Image %d bytes, NAND page %d bytes, OOB area %u bytes, device size %u bytes\n";
inline constexpr char FLASH_MSG_WRITING[] = "Writing data to offset 0x%08x:0x%08x,%s\n";
inline constexpr char FLASH_MSG_BAD_QUERY_FAILED[] = "failed to MEMGETBADBLOCK,%m\n";
inline constexpr char FLASH_MSG_BAD_BLOCK[] = "Bad block at %x, from %x will be skipped\n";
inline constexpr char FLASH_MSG_WRITE_MARKED_BAD[] =
    "Marked bad block at 0x%08x after a write at 0x%08x failed; its data go to the next good block\n";
inline constexpr char FLASH_MSG_WRITEOOB_FAILED[] = "failed to MEMWRITEOOB,%m\n";
inline constexpr char FLASH_MSG_LSEEK_FAILED[] = "failed to lseek,%m\n";
inline constexpr char FLASH_MSG_WRITE_FAILED[] = "failed to write,%m\n";
inline constexpr char FLASH_MSG_NAND_NO_FIT[] = "Data did not fit into device, due to bad blocks\n";
inline constexpr char FLASH_MSG_NOT_WRITESIZE_ALIGNED[] = "buffer not writesize aligned, bufleft = %d,writesize = %d\n";
inline constexpr char FLASH_MSG_OUT_OF_RANGE[] = "buffer outof range,buffer=%u bytes,writesize=%u,device size=%u\n";
inline constexpr char FLASH_MSG_PLAIN_NO_FIT[] = "Data did not fit into device, io failed,lef=%d,writesize=%d\n";
inline constexpr char FLASH_LAYOUT_OOB[] = "with oob";
inline constexpr char FLASH_LAYOUT_RAW[] = "raw";

// Block pipeline.
inline constexpr char FLASH_MSG_SKIP_BLOCK[] = "skiping block,mtd%d...\n";
inline constexpr char FLASH_MSG_ERASE_RANGE[] = "erase mtd:from 0x%08x to 0x%08x...\n";
inline constexpr char FLASH_MSG_ERASE_MTD_FAILED[] = "failed to erase mtd,%m,%s\n";
inline constexpr char FLASH_MSG_WRITE_ALIGN[] = "%s: write align=%d:%d\n";
inline constexpr char FLASH_MSG_DECODE_FAILED[] = "failed to decode,%m,%s\n";
inline constexpr char FLASH_MSG_BLOCK_DONE[] = "blk execute:done\n";
inline constexpr char FLASH_MSG_MALLOC_FAILED[] = "failed to malloc,%m,%d\n";
inline constexpr char FLASH_MSG_INVALID_KIND[] = "invalid mtd type,%d\n";
inline constexpr char FLASH_MSG_BAD_CHUNK[] = "unusable chunk geometry,chunk=%u,align=%u\n";
inline constexpr char FLASH_MSG_DECODE_TYPE[] = "decode: cypher(%d)\n";
inline constexpr char FLASH_MSG_INVALID_TYPE[] = "invalid extract type,%d\n";
inline constexpr char FLASH_MSG_DECODE_TYPE_FAILED[] = "failed to decode by cypher(%d)!\n";
inline constexpr char FLASH_MSG_DISCARD_PAD[] = "discard pad = %-6d,align = %-6d\n\n";
inline constexpr char FLASH_MSG_WRITE_PAD[] = "write pad = %-6d,align = %-6d\n";
inline constexpr char FLASH_MSG_MTD_WRITE_FAILED[] = "failed to mtd write,%m\n";
inline constexpr char FLASH_MSG_DECODE_DONE[] = "decode: %-8d ?=%-8d done\n";
inline constexpr char FLASH_MSG_SINK_TRACE[] = "%-12s:%-8d,mtd_offset:0x%08x,buf_offset:%-8d\n";
inline constexpr char FLASH_MSG_SEEK_FAILED[] = "failed to seek at %d,%m\n";
inline constexpr char FLASH_MSG_READ_FAILED[] = "failed to read,%m!\n";
// The image ended inside the payload: installing the shorter payload padded
// would leave a partition that looks installed but is not.
inline constexpr char FLASH_MSG_PAYLOAD_SHORT[] = "payload ends before its stored length,%d<%d\n";
inline constexpr char FLASH_TRACE_DECODE[] = "decode";
inline constexpr char FLASH_TRACE_WRITE[] = "write";
inline constexpr char FLASH_TRACE_DISCARD[] = "discard";
inline constexpr char FLASH_TARGET_FAKE[] = "decode2fake";
inline constexpr char FLASH_TARGET_FLASH[] = "decode2flash";

// Read-back (--readback): where the first difference lies, both values.
inline constexpr char FLASH_MSG_READBACK_DIFFERS[] = "read back differs,%s,block %s,offset 0x%08llx,wrote 0x%02x,read 0x%02x\n";
inline constexpr char FLASH_MSG_READBACK_OOB_DIFFERS[] =
    "read back differs,%s,block %s,oob of page 0x%08x,byte %u,wrote 0x%02x,read 0x%02x\n";
inline constexpr char FLASH_MSG_READBACK_FAILED[] = "failed to read back,%m,%s,block %s,offset 0x%08llx\n";

// Image installation.
inline constexpr char FLASH_MSG_LABEL_NUMBER[] = "%-16s:%d\n";
// -s: the walk goes on after a failed block (the run still fails).
inline constexpr char FLASH_MSG_SKIP_FAILED_BLOCK[] = "block %d skipped\n";
inline constexpr char FLASH_MSG_BLOCKS_SKIPPED[] = "%d of %d blocks failed and were skipped\n";
// Blocks that are not installed because they cannot be vouched for; -f
// force installs them all the same.
inline constexpr char FLASH_MSG_REFUSED_HCRC[] = "block %d not installed: bad header checksum (-f force installs it)\n";
inline constexpr char FLASH_MSG_REFUSED_VERIFY[] = "block %d not installed: data check failed (-f force installs it)\n";
// The pre-flight: what keeps a block out before anything is erased.
inline constexpr char FLASH_MSG_REFUSED_SHORT_HEADER[] =
    "block %d not installed: its header checksum covers only %u bytes, not its id, type and length (-f force installs it),%s\n";
inline constexpr char FLASH_MSG_REFUSED_CUT[] = "block %d not installed: the image ends inside its payload of %u bytes\n";
inline constexpr char FLASH_MSG_REFUSED_TYPE[] = "block %d not installed: a block of type %s (%u) is never installed\n";
inline constexpr char FLASH_MSG_REFUSED_PAYLOAD_TYPE[] = "block %d not installed: cypher type %u is not one burnkit decodes\n";
inline constexpr char FLASH_MSG_REFUSED_PAYLOAD_HEADER[] = "block %d not installed: its LZMA header cannot be decoded\n";
inline constexpr char FLASH_MSG_REFUSED_NO_PARTITION[] = "block %d not installed: cannot open %s,%m\n";
inline constexpr char FLASH_MSG_REFUSED_SLOT_PARTITION[] =
    "block %d not installed: %s is a slot partition, and the slot table names no block '%s' for it\n";
inline constexpr char FLASH_MSG_REFUSED_NO_GEOMETRY[] = "block %d not installed: the geometry of %s cannot be read\n";
inline constexpr char FLASH_MSG_REFUSED_BAD_GEOMETRY[] =
    "block %d not installed: %s has an unusable geometry,block=%u,page=%u\n";
inline constexpr char FLASH_MSG_REFUSED_NAND_PAGES[] =
    "block %d not installed: the NAND writer does not handle the pages of %s (%u bytes, %u OOB bytes)\n";
inline constexpr char FLASH_MSG_REFUSED_OOB_LAYOUT[] = "block %d not installed: the OOB layout of %s cannot be read,%m\n";
inline constexpr char FLASH_MSG_REFUSED_BAD_BLOCKS[] = "block %d not installed: the bad blocks of %s cannot be read,%m\n";
inline constexpr char FLASH_MSG_REFUSED_DEVICE[] = "block %d not installed: a %s block does not go on %s, a %s partition\n";
inline constexpr char FLASH_MSG_REFUSED_TOO_LARGE_NAND[] =
    "block %d not installed: %llu bytes need %llu erase blocks, %s has %u good ones (%u bad)\n";
inline constexpr char FLASH_MSG_REFUSED_TOO_LARGE_PLAIN[] = "block %d not installed: %llu bytes do not fit %s of %u bytes\n";
inline constexpr char FLASH_MSG_REFUSED_OPEN_TOO_LARGE[] =
    "block %d not installed: its LZMA stream decodes to more than the %llu bytes that %s takes\n";
inline constexpr char FLASH_MSG_REFUSED_STREAM[] = "block %d not installed: its LZMA stream cannot be decoded\n";
// The pre-flight's read of the whole image file.
inline constexpr char FLASH_MSG_PREFLIGHT_NOT_SIGNED[] =
    "image does not match its signature,%s: chunk at byte %llu differs, nothing erased\n";
inline constexpr char FLASH_MSG_PREFLIGHT_READ_FAILED[] = "cannot read %s,%m: nothing erased\n";
inline constexpr char FLASH_MSG_SELECT_MISSING[] = "-o %d: no block of the image carries this id\n";
inline constexpr char FLASH_MSG_PREFLIGHT_BLOCK[] = "pre-flight: block %d %s\n";
inline constexpr char FLASH_PREFLIGHT_INSTALL[] = "to install";
inline constexpr char FLASH_PREFLIGHT_PASSED_OVER[] = "passed over";
inline constexpr char FLASH_PREFLIGHT_REFUSED[] = "refused";
inline constexpr char FLASH_MSG_PREFLIGHT_DONE[] = "pre-flight: %d blocks, %d to install, %d refused\n";
inline constexpr char FLASH_MSG_PREFLIGHT_CHANGED[] = "block %d changed since the pre-flight: nothing more installed\n";
// One installer at a time.
inline constexpr char FLASH_MSG_LOCK_HELD[] = "%s is being installed by another burnkit run: nothing installed\n";
inline constexpr char FLASH_MSG_LOCK_FOLDER_HELD[] =
    "the simulation files of this folder are being written by another burnkit run: nothing installed\n";
inline constexpr char FLASH_MSG_LOCK_FAILED[] = "cannot lock %s,%m: nothing installed\n";
inline constexpr char FLASH_MSG_ROM_DONE[] = "rom execute:done\n";
// A stop on request (SIGTERM, SIGINT, SIGHUP), always at a chunk boundary:
// the same installation run again repairs what is left.
inline constexpr char FLASH_MSG_STOPPED_IN_BLOCK[] =
    "stopped by %s at a chunk boundary of block %d (/dev/mtd%d): run the installation again\n";
// A signed image whose bytes differ from what the signature covered, found
// as they were read: the run ends there, naming what it left behind.
inline constexpr char FLASH_MSG_CHANGED_IN_BLOCK[] =
    "image changed after its signature was checked,%s: chunk at byte %llu differs, block %d left mtd%d incomplete\n";
// The same in a file, which the pre-flight read whole and found matching
// before the first erase: it changed since, while the run went on.
inline constexpr char FLASH_MSG_CHANGED_DURING_RUN[] =
    "image changed during the run,%s: chunk at byte %llu differs, block %d left mtd%d incomplete\n";
inline constexpr char FLASH_MSG_STOPPED_BEFORE_BLOCK[] = "stopped by %s before block %d: run the installation again\n";
inline constexpr char FLASH_MSG_STOPPED_AFTER_LAST[] = "stopped by %s after the last block: run the installation again\n";

// --changed-only: one line per erase block with -V, and one per run.
inline constexpr char FLASH_MSG_CHANGED_KEPT[] = "changed-only: kept erase block 0x%08x, unchanged\n";
inline constexpr char FLASH_MSG_CHANGED_DIFFERS[] =
    "changed-only: rewriting erase block 0x%08x, %s differs at 0x%08llx\n";
inline constexpr char FLASH_MSG_CHANGED_OOB_DIFFERS[] =
    "changed-only: rewriting erase block 0x%08x, oob of page 0x%08x differs at byte %u\n";
inline constexpr char FLASH_MSG_CHANGED_ECC[] = "changed-only: rewriting erase block 0x%08x, uncorrectable ECC error\n";
inline constexpr char FLASH_MSG_CHANGED_UNREADABLE[] =
    "changed-only: rewriting erase block 0x%08x, cannot read %s,%m\n";
inline constexpr char FLASH_MSG_CHANGED_ERASED[] = "changed-only: kept erase block 0x%08x, erased\n";
inline constexpr char FLASH_MSG_CHANGED_NOT_ERASED[] = "changed-only: erasing erase block 0x%08x, not erased\n";
inline constexpr char FLASH_MSG_CHANGED_CUT_FAILED[] = "failed to cut fake mtd at its data's end,%m\n";
inline constexpr char FLASH_MSG_CHANGED_SUMMARY[] = "changed-only: kept %d erase blocks, rewrote %d, erased %d\n";
inline constexpr char FLASH_CHANGED_ECC_STATS[] = "its ECC statistics";
