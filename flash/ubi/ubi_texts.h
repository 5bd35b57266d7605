// SPDX-License-Identifier: Apache-2.0
// Every fixed text of the UBI installation, in one place.
#pragma once

// Holds the wording of the UBI report lines as printf-style formats, apart from the code that
// fills them in. The order and width of the conversions bind the callers: %llu needs an argument
// cast to unsigned long long, and a reordered text needs its calls reordered too. %m takes no
// argument but prints the text of errno, so errno must still hold the failure when the line is
// reported.
inline constexpr char UBI_MSG_BAD_QUERY_FAILED[] = "failed to MEMGETBADBLOCK,%m\n";

// Pre-flight refusals (the first %d is the block's number).
inline constexpr char UBI_MSG_REFUSED_NOT_UBI[] =
    "block %d not installed: its data do not start with a UBI erase counter header\n";
// Takes the image's block size, then the partition and its block size, such as 262144 against
// 131072.
inline constexpr char UBI_MSG_REFUSED_ERASE_SIZE[] =
    "block %d not installed: its UBI image is made for %u-byte erase blocks, %s has %u-byte ones\n";
// For an image in whose head no second EC header was found; only the partition's block size can be
// given.
inline constexpr char UBI_MSG_REFUSED_ERASE_SIZE_LARGER[] =
    "block %d not installed: its UBI image is made for erase blocks larger than the %u bytes of %s\n";
// The last number is the VID header's end rounded up to a page: with VID headers at 512 and
// 4096-byte pages, 576 rounds up to 4096, so an image with its data at 2048 is refused.
inline constexpr char UBI_MSG_REFUSED_MIN_IO[] =
    "block %d not installed: its UBI image puts its data at %u, not where %u-byte pages of %s put them (%u)\n";
// Used when EC headers already on the partition tell the offset to expect.
inline constexpr char UBI_MSG_REFUSED_VID_OFFSET[] =
    "block %d not installed: its UBI image has its VID headers at %u, %s has them at %u\n";
// Used when no offset is known from the partition; 2048-byte pages then allow 2048, 1024 or 512.
// The page size comes before the partition's name.
inline constexpr char UBI_MSG_REFUSED_VID_OFFSET_PAGE[] =
    "block %d not installed: its UBI image has its VID headers at %u, which is neither a page nor a sub-page of %u "
    "bytes of %s\n";
// For example, 300000 bytes are two blocks of 131072 with 37856 bytes left over.
inline constexpr char UBI_MSG_REFUSED_NOT_WHOLE[] =
    "block %d not installed: its UBI image of %llu bytes is not made of whole %u-byte erase blocks\n";
inline constexpr char UBI_MSG_REFUSED_TOO_LARGE[] =
    "block %d not installed: its UBI image needs %llu erase blocks, %s has %u good ones (%u bad)\n";
inline constexpr char UBI_MSG_REFUSED_ATTACHED[] =
    "block %d not installed: %s is attached to UBI as ubi%d; detach it first (ubidetach)\n";
inline constexpr char UBI_MSG_REFUSED_NOT_NAND[] = "block %d not installed: a ubi block goes on NAND, %s is not\n";

// The installation.
inline constexpr char UBI_MSG_ATTACHED[] = "%s is attached to UBI as ubi%d; detach it first (ubidetach)\n";
// Bad and known need not add up to the total: a good block whose header could not be read or
// decoded is in neither.
inline constexpr char UBI_MSG_SCAN[] = "ubi:%s: %u erase blocks, %u bad, %u counters known, mean %llu\n";
inline constexpr char UBI_MSG_NO_EC_HEADER[] =
    "ubi: erase block %u of the image has no erase counter header of the image's geometry\n";
inline constexpr char UBI_MSG_NOT_WHOLE[] = "ubi: the image ends %u bytes into an erase block\n";
inline constexpr char UBI_MSG_NO_FIT[] = "ubi: the image does not fit into %s, due to bad blocks\n";
// A call made between the failure and the report, even a close, may change the errno that %m
// prints.
inline constexpr char UBI_MSG_ERASE_FAILED[] = "ubi: failed to erase block %u,%m\n";
inline constexpr char UBI_MSG_WRITE_FAILED[] = "ubi: failed to write block %u,%m\n";
inline constexpr char UBI_MSG_READ_FAILED[] = "ubi: failed to read block %u,%m\n";
inline constexpr char UBI_MSG_BLOCK[] = "ubi: erase block %u <- %s, counter %llu\n";
inline constexpr char UBI_MSG_KEPT[] = "ubi: erase block %u kept, counter %llu\n";
inline constexpr char UBI_MSG_DONE[] = "ubi:%s: %u erase blocks of the image, %u with an erase counter header alone\n";
inline constexpr char UBI_WHAT_IMAGE[] = "image";
inline constexpr char UBI_WHAT_HEADER[] = "header";

// Volumes (ubi-volume blocks).
inline constexpr char UBI_MSG_REFUSED_NO_DEVICE[] =
    "block %d not installed: no UBI device is attached to %s, so it has no volume %s\n";
inline constexpr char UBI_MSG_REFUSED_NO_VOLUME[] = "block %d not installed: ubi%d has no volume %s\n";
// The lookup keeps the error number in its result, and the reporter puts it back into errno for
// %m.
inline constexpr char UBI_MSG_REFUSED_VOLUMES_UNREADABLE[] = "block %d not installed: the volumes of ubi%d cannot be read,%m\n";
// Takes the size to be written, the volume's name, its device node and its capacity, in that
// order.
inline constexpr char UBI_MSG_REFUSED_VOLUME_SMALL[] =
    "block %d not installed: %llu bytes do not fit volume %s (%s) of %llu bytes\n";
// Starting an update hands UBI the byte count before any data, so a payload of unknown size cannot
// begin one.
inline constexpr char UBI_MSG_REFUSED_SIZE_OPEN[] =
    "block %d not installed: a volume update needs its size in advance, and its payload does not state it\n";
// Slot mode.
inline constexpr char UBI_MSG_REFUSED_SLOT_VOLUME[] =
    "block %d not installed: %s is a slot's UBI volume, and the slot table names no block '%s' for it\n";
inline constexpr char UBI_MSG_REFUSED_SLOT_PARTITION[] =
    "block %d not installed: the slot table sends block '%s' to an MTD partition, and a ubi-volume block goes into "
    "a UBI volume (ubi:VOLUME)\n";
inline constexpr char UBI_MSG_REFUSED_SLOT_NOT_VOLUME[] =
    "block %d not installed: the slot table sends block '%s' into UBI volume %s, and only a ubi-volume block goes "
    "into a volume, not a block of type %s\n";
inline constexpr char UBI_MSG_VOLUME_OPEN_FAILED[] = "ubi: failed to open %s,%m\n";
inline constexpr char UBI_MSG_VOLUME_UPDATE_FAILED[] = "ubi: failed to start the update of %s,%m\n";
inline constexpr char UBI_MSG_VOLUME_WRITE_FAILED[] = "ubi: failed to write %s,%m\n";
// UBI keeps a volume whose update did not end marked, and refuses to read
// it until an update ends: the line says what that means.
inline constexpr char UBI_MSG_VOLUME_SHORT[] =
    "ubi: %s got %llu of %llu bytes; UBI keeps it marked as being updated until an update ends\n";
inline constexpr char UBI_MSG_VOLUME_DONE[] = "ubi: %s (volume %s) updated, %llu bytes\n";
