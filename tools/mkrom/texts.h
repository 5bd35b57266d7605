// SPDX-License-Identifier: Apache-2.0
// Every fixed text of mkrom in one place: the help and version texts and the
// format of every message. Messages go to standard error, one line each,
// prefixed with the program's name by mkrom_error(); the help and version
// texts and the -v lines go to standard output.
#pragma once

#ifndef MKROM_VERSION
// Holds the strings that mkrom prints: complete texts, and printf formats whose conversions fix
// the number, order and types of the arguments. mkrom_error() adds the prefix but no newline, so
// each message ends with its own. Changing a conversion means changing its callers too, because a
// variadic call does not convert an argument to the type the format expects. The version "0"
// applies only when the build defines none.
#define MKROM_VERSION "0"
#endif

// Adjacent literals are joined at compile time, so a build that sets MKROM_VERSION must define it
// as a quoted string; a bare number would not compile here.
inline constexpr const char* MKROM_VERSION_TEXT =
    "mkrom " MKROM_VERSION "\n"
    "Copyright (C) 2014-2026 the burnkit developers\n";

inline constexpr const char* MKROM_HELP_TEXT =
    "Usage: mkrom [OPTION]... -o FILE --block DESC [--block DESC]...\n"
    "       mkrom [OPTION]... -o FILE --manifest LIST\n"
    "       mkrom --block-file [OPTION]... -o FILE --block DESC\n"
    "Build a ROM image for burnkit, or a stand-alone block file.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE       write to FILE; it is replaced only on success\n"
    "  -B, --block-file        write one stand-alone block instead of a ROM\n"
    "  -v, --verbose           print one line per block written\n"
    "  -q, --quiet             print nothing on success (no summary line)\n"
    "      --sign SECRETKEY    also write FILE.minisig, signed with this minisign\n"
    "                          secret key (one without a password)\n"
    "      --align-chunks      start every flash payload after the first on the\n"
    "                          64 KiB chunk grid (the default with --sign)\n"
    "      --no-align-chunks   pack the blocks without gaps (the default without)\n"
    "\n"
    "Blocks, in the order given:\n"
    "  -b, --block DESC        add a block described by DESC (key=value,...)\n"
    "  -m, --manifest LIST     add the blocks of LIST, one DESC per line\n"
    "\n"
    "ROM header:\n"
    "      --dev-id N          device identifier number (default 0)\n"
    "      --dev-name TEXT     device name, at most 16 bytes\n"
    "      --oem-name TEXT     OEM name, at most 16 bytes\n"
    "      --rom-version TEXT  image version, at most 24 bytes (or --version-text)\n"
    "      --flags WORDS       flags word: force, tool, crc, checksum or numbers,\n"
    "                          joined by ',' or '+'\n"
    "\n"
    "LZMA settings of cypher1 blocks (a block's own keys take precedence):\n"
    "      --level N           0 (fastest) to 9 (smallest), default 5\n"
    "      --lc N              literal context bits, 0 to 8, default 3\n"
    "      --lp N              literal position bits, 0 to 4, default 0\n"
    "      --pb N              position bits, 0 to 4, default 2\n"
    "      --dict SIZE         dictionary size, 4K to 1G, default 8M; smaller\n"
    "                          inputs get a smaller dictionary\n"
    "      --open-size         leave the size open (all ones) and end with an end mark\n"
    "      --end-mark          end a stream of known size with an end mark too\n"
    "\n"
    "  -h, --help              display this help and exit\n"
    "      --version           output version information and exit\n"
    "\n"
    "DESC keys:\n"
    "  file=PATH        input file (required)\n"
    "  type=WORD        none, bin, tool, file, nand-raw, nand-oob, nor-raw (or nor),\n"
    "                   script, execute (or exe), ubi, ubi-volume (required)\n"
    "  id=N             MTD partition number (default 0)\n"
    "  name=TEXT        block name, at most 16 bytes (default: the file's base name)\n"
    "  version=TEXT     block version, at most 24 bytes (default empty)\n"
    "  volume=NAME      type=ubi-volume: the UBI volume it updates, at most 16 bytes\n"
    "                   (the block's name: volume= or name= is required there;\n"
    "                   volume= is refused elsewhere)\n"
    "  cypher=WORD      none, cypher1 (c1), cypher2 (c2), cypher3 (c3), cypher4 (c4),\n"
    "                   AES, DES (default none)\n"
    "  check=WORD       none, crc, checksum (default crc)\n"
    "  data=WORD        raw, file (default raw)\n"
    "  flags=WORDS      force, tool or numbers, joined by '+'\n"
    "  level=N lc=N lp=N pb=N dict=SIZE open-size=yes|no end-mark=yes|no\n"
    "                   LZMA settings of this block\n"
    "Write a comma inside a value as \\, and a backslash as \\\\. In a LIST, blank\n"
    "lines and lines starting with # are skipped.\n"
    "\n"
    "On success one line says what was written: FILE: N blocks, SIZE, signed with KEYID\n"
    "(or not signed). Rebuilt without --sign, FILE.minisig and FILE.minisig.chunks\n"
    "beside it, which sign the image it replaces, are removed, and the line says so.\n"
    "\n"
    "Exit status: 0 on success; 1 on a failure, and FILE is then left as it was;\n"
    "2 when the command line was refused and nothing was built.\n";

inline constexpr const char* MKROM_TRY_HELP = "Try 'mkrom --help' for more information.\n";

// Command line and block descriptions. The first %s is where the fault is:
// an option name, "--block 2" or "rom.list:7".
inline constexpr const char* MKROM_MSG_NO_OUTPUT = "no output file: give -o FILE\n";
inline constexpr const char* MKROM_MSG_NO_BLOCKS = "no blocks: give --block DESC or --manifest LIST\n";
inline constexpr const char* MKROM_MSG_ONE_BLOCK = "--block-file writes exactly one block, %zu given\n";
inline constexpr const char* MKROM_MSG_ROM_ONLY = "%s sets the ROM header, which --block-file does not write\n";
inline constexpr const char* MKROM_MSG_STRAY_WORD = "unexpected argument \"%s\"\n";
inline constexpr const char* MKROM_MSG_TEXT_TOO_LONG = "%s: %s \"%s\" is %zu bytes, its field holds %zu\n";
inline constexpr const char* MKROM_MSG_TEXT_NUL = "%s: %s holds a zero byte\n";
inline constexpr const char* MKROM_MSG_UNKNOWN_WORD = "%s: unknown %s \"%s\" (use %s)\n";
inline constexpr const char* MKROM_MSG_BAD_NUMBER = "%s: %s \"%s\" is not a number from %lld to %lld\n";
inline constexpr const char* MKROM_MSG_BAD_SIZE = "%s: %s \"%s\" is not a size from 4K to 1G\n";
inline constexpr const char* MKROM_MSG_BAD_SWITCH = "%s: %s \"%s\" is not yes or no\n";
inline constexpr const char* MKROM_MSG_CHECK_IN_FLAGS = "%s: flags \"%s\" holds check-kind bits; use check=\n";
inline constexpr const char* MKROM_MSG_UNKNOWN_KEY = "%s: unknown key \"%s\"\n";
inline constexpr const char* MKROM_MSG_NOT_KEY_VALUE = "%s: \"%s\" is not key=value\n";
inline constexpr const char* MKROM_MSG_KEY_TWICE = "%s: %s= given twice\n";
inline constexpr const char* MKROM_MSG_KEY_MISSING = "%s: %s= is missing\n";
// The volume name of a ubi-volume block is its name field: the two keys
// would fill the same field, and only that type names a volume.
inline constexpr const char* MKROM_MSG_VOLUME_AND_NAME = "%s: volume= is the block's name; give one of volume= and name=\n";
inline constexpr const char* MKROM_MSG_VOLUME_MISSING = "%s: a ubi-volume block needs volume= (or name=)\n";
inline constexpr const char* MKROM_MSG_VOLUME_NOT_UBI = "%s: volume= is for type=ubi-volume only\n";
inline constexpr const char* MKROM_MSG_BAD_ESCAPE = "%s: a backslash must be followed by , or \\\n";
inline constexpr const char* MKROM_MSG_MANIFEST_OPEN = "cannot open manifest \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_MANIFEST_READ = "cannot read manifest \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_LZMA_KEYS = "%s: %s= applies to cypher1 blocks only\n";
// A manifest is read line by line; a "line" without end (mkrom -m /dev/zero)
// must not grow the process without limit.
inline constexpr const char* MKROM_MSG_LINE_TOO_LONG = "%s: line longer than %zu bytes\n";

// Inputs and the output.
inline constexpr const char* MKROM_MSG_INPUT_OPEN = "%s: cannot open \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_INPUT_READ = "%s: cannot read \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_INPUT_KIND = "%s: \"%s\" is a directory\n";
// The number is the length the payload would reach with the piece just refused, not the final size
// of the input, hence "or more". The smallest length refused is 4294967296.
inline constexpr const char* MKROM_MSG_LENGTH_LIMIT =
    "%s: stored payload of %llu bytes or more does not fit the 32-bit length field\n";
// Reached when the length fits its own field but the header and padding push the sum past 32 bits:
// 4294967295 stored bytes pass the length check and fail this one.
inline constexpr const char* MKROM_MSG_TOTAL_LIMIT =
    "%s: block of %llu bytes or more does not fit the 32-bit total field\n";
// The first number is where the block would end, its position plus its total; the second is the
// limit in force, 2147483647 unless MkromLimits was given another.
inline constexpr const char* MKROM_MSG_IMAGE_LIMIT =
    "%s: output grows to %llu bytes or more; burnkit reads at most %llu (signed 32-bit positions)\n";
inline constexpr const char* MKROM_MSG_LZMA_NEEDS_SIZE =
    "%s: \"%s\" is not a regular file; the LZMA header of a cypher1 block needs its size\n";
// burnkit's decoders count a cypher1 block's decoded bytes in 32 signed bits.
inline constexpr const char* MKROM_MSG_DECODED_LIMIT =
    "%s: \"%s\" holds more than %llu bytes; burnkit decodes at most that many of a cypher1 block\n";
inline constexpr const char* MKROM_MSG_LZMA_FAILED = "%s: LZMA encoding of \"%s\" failed\n";
inline constexpr const char* MKROM_MSG_NO_MEMORY = "%s: out of memory\n";
inline constexpr const char* MKROM_MSG_TEMP_CREATE = "cannot create a temporary file in \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_OUTPUT_WRITE = "cannot write \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_OUTPUT_READ = "cannot read back \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_OUTPUT_RENAME = "cannot replace \"%s\": %s\n";
// The reason of MKROM_MSG_OUTPUT_RENAME for an output that exists and is
// neither a regular file nor a symbolic link to one (as root, -o /dev/null
// would otherwise replace the host's /dev/null with an image).
inline constexpr const char* MKROM_REASON_NOT_REGULAR = "not a regular file";

// --sign.
inline constexpr const char* MKROM_MSG_SIGN_KEY_READ = "--sign: cannot read secret key \"%s\": %s\n";
inline constexpr const char* MKROM_MSG_SIGN_KEY_INVALID = "--sign: secret key \"%s\" refused: %s\n";
inline constexpr const char* MKROM_MSG_SIGN_NAME = "--sign: \"%s\" holds a line break, which a signature cannot name\n";
inline constexpr const char* MKROM_MSG_SIGN_READ = "--sign: cannot read back \"%s\" to sign it: %s\n";
inline constexpr const char* MKROM_MSG_SIGN_VERSION =
    "--sign: the ROM version \"%s\" holds a control byte, which the signature's trusted comment cannot carry\n";

// The line of a successful build, unless -q: what was written, its size,
// and whether (and with what key) it was signed. The key id is written
// as burnkit's "signature ok" line and minisign's key comment write it,
// without leading zeros, so that the three can be compared by eye.
inline constexpr const char* MKROM_LINE_DONE_ROM = "%s: %zu %s, %s, %s%s\n";
inline constexpr const char* MKROM_LINE_DONE_BLOCK_FILE = "%s: block file, %s, %s%s\n";
inline constexpr const char* MKROM_SIGNED_WITH = "signed with %llX";
inline constexpr const char* MKROM_NOT_SIGNED = "not signed";
// A rebuild without --sign: the signature files of the image it replaced
// would be refused with the new one, and read as if they vouched for it.
inline constexpr const char* MKROM_REMOVED_STALE = "; removed the stale %s, which signed the image it replaces";
inline constexpr const char* MKROM_MSG_STALE_REMOVE = "cannot remove the stale signature \"%s\": %s\n";

// -v: one line per block, then one for the whole output.
inline constexpr const char* MKROM_LINE_BLOCK =
    "block %zu: %s, type %s, id %d, cypher %s, input %s, length %u, total %u, verify 0x%08x\n";
// The last number is 64 bits wide and printed with %llu, so a uint64_t needs a cast to unsigned
// long long, as in mkrom_check_block_size(); uint64_t is unsigned long on some platforms.
inline constexpr const char* MKROM_LINE_ROM = "rom: %s, %zu blocks, length %u, %llu bytes\n";
inline constexpr const char* MKROM_LINE_BLOCK_FILE = "block file: %s, %llu bytes\n";
