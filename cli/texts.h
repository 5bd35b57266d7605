// The fixed texts of the command line, in one place.
#pragma once

inline constexpr const char* CLI_VERSION_LINE = "burnkit 1.0.5.0 [none]";
// The build stamp, "[May 28 2014 09:08:31]", taken once when args.cpp is
// compiled so every text of one binary shows the same moment.
const char* cli_build_stamp();
inline constexpr const char* CLI_COPYRIGHT_LINE = "Copyright (C) 2014-2026 the burnkit developers";

inline constexpr const char* CLI_HELP_LINES[] = {
    "      --help            display this help and exit",
    "      --version         output version information and exit",
    "-e    --execute         execute action on the rom or block",
    "-i    --all-info        show all info of the rom or block",
    "-I    --info            show info of the rom or block",
    "-f    --flags           flags for rom or block,for example :[force|tool|checksum|crc]",
    "-t    --type            type for rom or block,for example :[none|bin|tool|file|nand-raw|nand-oob|nor]",
    "-p    --cypher-type     cypher type    for rom or block,for example :[none|cypher1|cypher2]",
    "-d    --data-type       source data type for rom or block,for example :[raw|file]",
    "-o    --option          option block to take action",
    "-a    --align           align option,[block-align|page-align|pad=0x??],pad data default as 0xFF",
    "-v    --verify          verify write retry,default as yes",
    "-V    --verbose         verbosely list files processed",
    "-s    --skipbad         skip that block can NOT found in rom",
    "-r    --reboot          do reboot after processed,and handle watchdog while processing",
    "-h    --background      run in background",
    "-k    --kill            kill all process",
    "-q    --standalone      installing rom as standalone,handle 'kill','reboot',etc",
};

// Dry runs against described partitions (--geometry).
inline constexpr char CLI_MSG_GEOMETRY_BAD[] = "bad --geometry '%s': %s\n";
inline constexpr char CLI_MSG_GEOMETRY_WITHOUT_SIMULATE[] =
    "--geometry describes partitions for a dry run only: give -m as well\n";
inline constexpr char CLI_MSG_GEOMETRY_TOO_MANY[] = "more than %d --geometry descriptions\n";

// Lines of the command line and the modes.
inline constexpr char CLI_MSG_UNKNOWN_FLAGS[] = "unknown flags,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_ALIGN[] = "unknown align options,'%s'\n";
inline constexpr char CLI_MSG_NO_IMAGE[] = "no rom block file setting!\n";
inline constexpr char CLI_MSG_EXECUTE[] = "execute rom:%s\n";
inline constexpr char CLI_MSG_EXTRACT[] = "extract rom:%s\n";
inline constexpr char CLI_MSG_SHOW_INFO[] = "show info:%s\n";
inline constexpr char CLI_MSG_FORK_FAILED[] = "failed to fork,%m\n";
inline constexpr char CLI_MSG_UNKNOWN_TYPE[] = "unknown type,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_CYPHER[] = "unknown cypher type,'%s'\n";
inline constexpr char CLI_MSG_UNKNOWN_DATA_TYPE[] = "unknown data type,'%s'\n";
inline constexpr char CLI_MSG_SIGNATURE_NEEDS_KEY[] = "--signature needs --pubkey\n";
