// SPDX-License-Identifier: Apache-2.0
// The fixed texts of slot mode, in one place.
#pragma once

// Supplies the printf-style formats that the slot decisions pass to bk_report, and the lines of
// the slot status. Arguments are matched by position, so a format and its call must change
// together: %c takes a slot letter, %s a C string. Each text ends with its own newline.
inline constexpr char SLOT_MSG_TABLE_BAD[] = "slot table '%s': %s\n";
// slot_resolve picks this or the next text by errno and passes both the same three arguments, so
// their conversions must stay alike in type and order.
inline constexpr char SLOT_MSG_NO_PARTITION[] = "slot %c: no MTD partition is named '%s' (block %s)\n";
inline constexpr char SLOT_MSG_PARTITION_TWICE[] = "slot %c: more than one MTD partition is named '%s' (block %s)\n";
inline constexpr char SLOT_MSG_ENV_BAD[] = "boot loader environment of '%s': %s\n";
inline constexpr char SLOT_MSG_BOOTED_UNKNOWN[] =
    "refused: the kernel command line names no booted slot (burnkit.slot=a or b), so nothing says which slot must not "
    "be written\n";
inline constexpr char SLOT_MSG_BOOTED_BAD[] = "refused: burnkit.slot= on the kernel command line names no one slot, a or b\n";
// The booted slot comes first, then the other: with a running, a request for a names a, then b.
inline constexpr char SLOT_MSG_BOOTED_SLOT[] =
    "refused: slot %c is the booted slot and is never written; --slot inactive installs into slot %c\n";
inline constexpr char SLOT_MSG_TRIAL_PENDING[] =
    "refused: the booted slot %c is on trial (upgrade_available=1); mark it good (--mark-good) or roll back "
    "(--rollback) before slot %c, the one to fall back to, is written\n";
// Versions compare number by number: an image 1.9.7 is refused over a running 1.10.2, since 9 is
// less than 10.
inline constexpr char SLOT_MSG_DOWNGRADE[] =
    "refused: image version %s is older than version %s of the booted slot %c; --allow-downgrade installs it all the "
    "same\n";
inline constexpr char SLOT_MSG_UNSIGNED[] =
    "refused: an unsigned image has no version anyone vouches for; give --pubkey, or --allow-unsigned to install it "
    "into a slot all the same\n";
inline constexpr char SLOT_MSG_NO_VERSION[] =
    "refused: the signature vouches for no version that compares with version %s of the booted slot %c; "
    "--allow-downgrade installs it all the same\n";
inline constexpr char SLOT_MSG_BLOCK_MISSING[] =
    "refused: slot %c: the slot table names block '%s', which this image does not install; the slot would be "
    "incomplete, nothing was written\n";
inline constexpr char SLOT_MSG_NOT_INSTALLED[] =
    "slot %c: block '%s' of the slot table was not installed; the boot loader's environment is left as it was\n";
// The values spelled out here repeat what slot_install_vars stores, so both must change together.
inline constexpr char SLOT_MSG_SELECTED[] =
    "slot %c: installed%s%s; the next boot tries it (burnkit_slot=%c, upgrade_available=1, bootcount=0)\n";
inline constexpr char SLOT_MSG_MARKED_GOOD[] = "slot %c marked good (upgrade_available=0, bootcount=0)\n";
inline constexpr char SLOT_MSG_ALREADY_GOOD[] = "slot %c is good already: nothing written\n";
// The slot selected next comes first here and the booted one second, the reverse of the install
// refusals.
inline constexpr char SLOT_MSG_MARK_NOT_NEXT[] =
    "refused: the boot loader starts slot %c next, not the booted slot %c; --mark-good marks the slot that runs, "
    "--rollback cancels the pending update\n";
inline constexpr char SLOT_MSG_NEXT_UNSET[] =
    "refused: the environment's burnkit_slot is '%s', neither a nor b\n";
inline constexpr char SLOT_MSG_ROLLED_BACK[] = "the next boot starts slot %c%s\n";

// --slot-status, one block of lines per slot.
inline constexpr char SLOT_STATUS_SLOT[] = "slot %c: version %s%s%s%s\n";
// The name is padded to 16 columns, as in the volume line below, to keep both aligned; a longer
// name is not cut.
inline constexpr char SLOT_STATUS_PART[] = "  %-16s %s (%s)\n";
inline constexpr char SLOT_STATUS_VOLUME[] = "  %-16s ubi:%s (UBI volume)\n";
inline constexpr char SLOT_STATUS_NEXT[] = "next boot: %s%s\n";
