// SPDX-License-Identifier: Apache-2.0
#include "cli/options.h"

#include <iterator>

// The fixed lines are the help text that device scripts and operators have
// known for years: they stay byte for byte, even where they say less than
// the option does. What they leave out is said in the `help` lines after them.
const CliOption CLI_OPTIONS[] = {
    {"help", CLI_OPT_HELP, nullptr, "      --help            display this help and exit", nullptr},
    {"version", CLI_OPT_VERSION, nullptr, "      --version         output version information and exit", nullptr},
    {"execute", 'e', "IMAGE", "-e    --execute         execute action on the rom or block", nullptr},
    {"all-info", 'i', "IMAGE", "-i    --all-info        show all info of the rom or block", nullptr},
    {"info", 'I', "IMAGE", "-I    --info            show info of the rom or block", nullptr},
    {"extract", 'x', "IMAGE", nullptr, "write every block into a file of its own in the current directory"},
    {"flags", 'f', "LIST", "-f    --flags           flags for rom or block,for example :[force|tool|checksum|crc]",
     nullptr},
    {"type", 't', "TYPE",
     "-t    --type            type for rom or block,for example :[none|bin|tool|file|nand-raw|nand-oob|nor]", nullptr},
    {"cypher-type", 'p', "CYPHER",
     "-p    --cypher-type     cypher type    for rom or block,for example :[none|cypher1|cypher2]", nullptr},
    {"data-type", 'd', "TYPE", "-d    --data-type       source data type for rom or block,for example :[raw|file]",
     nullptr},
    {"option", 'o', "IDS", "-o    --option          option block to take action", nullptr},
    {"align", 'a', "LIST",
     "-a    --align           align option,[block-align|page-align|pad=0x??],pad data default as 0xFF", nullptr},
    {"retry", 'y', "N", nullptr, "a retry count, recorded only: writes are never retried"},
    {"verify", 'v', "WORD", "-v    --verify          verify write retry,default as yes", nullptr},
    {"verbose", 'V', nullptr, "-V    --verbose         verbosely list files processed", nullptr},
    {"skipbad", 's', nullptr, "-s    --skipbad         skip that block can NOT found in rom", nullptr},
    {"reboot", 'r', nullptr, "-r    --reboot          do reboot after processed,and handle watchdog while processing",
     nullptr},
    {"background", 'h', nullptr, "-h    --background      run in background", nullptr},
    {"kill", 'k', nullptr, "-k    --kill            kill all process", nullptr},
    {"bin", 'b', nullptr, nullptr, "a switch, recorded only"},
    {"simulate", 'm', nullptr, nullptr, "install into files fake-mtdID-NAME here instead of the flash"},
    {"discard", 'z', nullptr, nullptr,
     "with -e: decode every block, write no data; partitions are still erased, with -m no file is touched"},
    {"standalone", 'q', nullptr, "-q    --standalone      installing rom as standalone,handle 'kill','reboot',etc",
     nullptr},
    {"header", 'g', nullptr, nullptr, "with -x: write whole blocks with their headers"},
    {"readback", CLI_OPT_READBACK, nullptr, nullptr, "read every written chunk back and compare it"},
    {"geometry", CLI_OPT_GEOMETRY, "DESC", nullptr, "with -m: a partition for a dry run, TYPE:PAGE:OOB:BLOCK:SIZE"},
    {"pubkey", CLI_OPT_PUBKEY, "KEY", nullptr, "first check the image's minisign signature with this public key"},
    {"signature", CLI_OPT_SIGNATURE, "FILE", nullptr, "with --pubkey: the signature file, not IMAGE.minisig"},
    {"markbad", CLI_OPT_MARKBAD, nullptr, nullptr, "mark a NAND block bad when its erase or write fails, and go on"},
    {"check", CLI_OPT_CHECK, "IMAGE", nullptr, "check images without a device: one line per problem"},
    {"directory", CLI_OPT_DIRECTORY, "DIR", nullptr, "with -x: write the extracted files into DIR"},
    {"changed-only", CLI_OPT_CHANGED_ONLY, nullptr, nullptr, "with -e: erase and write only the erase blocks that differ"},
    {"progress", CLI_OPT_PROGRESS, nullptr, nullptr, "with -e: machine-readable progress lines on standard output"},
    {"json", CLI_OPT_JSON, nullptr, nullptr, "the listing or the run's result as one JSON document on standard output"},
    {"board", CLI_OPT_BOARD, "NAME", nullptr, "with -e: this board is NAME (or 'NAME ID'), not what /etc/burnkit/board says"},
    {"board-file", CLI_OPT_BOARD_FILE, "FILE", nullptr, "with -e: read this board's name from FILE, not /etc/burnkit/board"},
    {"any-board", CLI_OPT_ANY_BOARD, nullptr, nullptr, "with -e: install an image made for another device all the same"},
    {"slot", CLI_OPT_SLOT, "SLOT", nullptr, "with -e: install into slot a, b or inactive, then boot it on trial"},
    {"slots", CLI_OPT_SLOTS, "FILE", nullptr, "the slot table, not /etc/burnkit/slots.conf"},
    {"env-config", CLI_OPT_ENV_CONFIG, "FILE", nullptr, "the boot loader environment's fw_env.config, not /etc/fw_env.config"},
    {"booted-slot", CLI_OPT_BOOTED_SLOT, "SLOT", nullptr, "for a dry run: the slot that booted, a or b"},
    {"slot-status", CLI_OPT_SLOT_STATUS, nullptr, nullptr, "each slot's partitions and version, which booted, which boots next"},
    {"mark-good", CLI_OPT_MARK_GOOD, nullptr, nullptr, "the booted slot came up: end its trial"},
    {"rollback", CLI_OPT_ROLLBACK, nullptr, nullptr, "boot the other slot next (or cancel an update not yet booted)"},
    {"allow-downgrade", CLI_OPT_ALLOW_DOWNGRADE, nullptr, nullptr, "with --slot: install an image older than the booted slot's"},
    {"allow-unsigned", CLI_OPT_ALLOW_UNSIGNED, nullptr, nullptr, "with --slot: install an image without a signature"},
    {"cacert", CLI_OPT_CACERT, "FILE", nullptr, "with -e URL: trust the CAs of this PEM file, not the system's"},
    {"max-download", CLI_OPT_MAX_DOWNLOAD, "SIZE", nullptr, "with -e URL: refuse a plan that downloads more (K, M, G)"},
};

const size_t CLI_OPTION_COUNT = std::size(CLI_OPTIONS);
static_assert(std::size(CLI_OPTIONS) <= CLI_OPTION_MAX, "getopt's tables hold CLI_OPTION_MAX rows");
