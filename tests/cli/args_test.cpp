// SPDX-License-Identifier: Apache-2.0
#include "cli/args.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <deque>
#include <string>
#include <vector>

#include "cli/install_plan.h"
#include "cli/texts.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs cli_parse_args over a command line. The settings point into the
// argument words (image_path is the argument itself), so the words of every
// call are kept for the rest of the test program.
RunSettings parse(std::vector<std::string> words) {
  static std::deque<std::vector<std::string>> kept;
  std::vector<std::string>& w = kept.emplace_back(std::move(words));
  w.insert(w.begin(), "burnkit");
  std::vector<char*> argv;
  for (std::string& word : w) argv.push_back(word.data());
  argv.push_back(nullptr);
  RunSettings s;
  cli_parse_args(static_cast<int>(w.size()), argv.data(), &s);
  return s;
}

// The help text as users see it, kept as a literal file so that a change
// of a production text fails here; the build stamp, which changes with
// every build, is not in the file and goes in as the second line.
std::string help_text() {
  std::vector<uint8_t> bytes = read_file_bytes(BURNKIT_SOURCE_DIR "/tests/cli/help.expected");
  std::string t(bytes.begin(), bytes.end());
  const size_t second = t.find('\n') + 1;
  return t.insert(second, std::string(cli_build_stamp()) + "\n");
}

TEST(BuildStamp, HasTheDateAndTimeForm) {
  // "[May 28 2014 09:08:31]": month, day padded to two, year, time.
  const std::string s = cli_build_stamp();
  ASSERT_EQ(s.size(), 22u);
  EXPECT_EQ(s.front(), '[');
  EXPECT_EQ(s.back(), ']');
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(s.substr(1, 3)), std::string::npos);
  EXPECT_TRUE(s[5] == ' ' || isdigit(s[5]));
  EXPECT_TRUE(isdigit(s[6]));
  EXPECT_EQ(s[12], ' ');
  EXPECT_EQ(s[15], ':');
  EXPECT_EQ(s[18], ':');
}

TEST(ParseArgs, ModesAndTheLastModeWins) {
  RunSettings s = parse({"-e", "a.rom", "-I", "b.rom"});
  EXPECT_EQ(s.mode, RUN_MODE_SHOW_INFO);
  EXPECT_EQ(s.all_info, 0);
  EXPECT_STREQ(s.image_path, "b.rom");
  s = parse({"-x", "a.rom", "-i", "b.rom"});
  EXPECT_EQ(s.mode, RUN_MODE_SHOW_INFO);
  EXPECT_EQ(s.all_info, 1);
  s = parse({"-i", "a.rom", "-x", "c.rom"});
  EXPECT_EQ(s.mode, RUN_MODE_EXTRACT);
  EXPECT_EQ(s.all_info, 1);  // -x leaves it as it was
  EXPECT_STREQ(s.image_path, "c.rom");
  s = parse({"--exec=d.rom", "--verb"});  // prefixes and '='
  EXPECT_EQ(s.mode, RUN_MODE_EXECUTE);
  EXPECT_STREQ(s.image_path, "d.rom");
  EXPECT_EQ(s.verbose, 1);
  // A word that is no option is a further image: --check takes them all, in
  // their order, also after "--"; any other mode refuses the command line.
  s = parse({"d.rom", "--check", "a.rom", "b.rom", "-V", "--", "c.rom"});
  EXPECT_STREQ(s.image_path, "a.rom");
  ASSERT_EQ(s.more_images.size(), 3u);
  EXPECT_STREQ(s.more_images[0], "d.rom");
  EXPECT_STREQ(s.more_images[1], "b.rom");
  EXPECT_STREQ(s.more_images[2], "c.rom");
  EXPECT_EXIT(parse({"--exec=d.rom", "stray"}), ::testing::ExitedWithCode(2), "");
}

TEST(ParseArgs, DefaultsAndSwitches) {
  RunSettings s = parse({"-i", "a"});
  EXPECT_EQ(s.pad_byte, 0xFF);
  EXPECT_EQ(s.select_count, 0);
  for (int id : s.select_ids) EXPECT_EQ(id, -1);
  s = parse({"-e", "a", "-Vsmzbhk", "-v", "no", "-y", "  -12x"});
  EXPECT_EQ(s.verbose + s.skip_bad + s.simulate + s.discard + s.background + s.kill_others, 6);
  EXPECT_EQ(parse({"-x", "a", "-g"}).with_header, 1);
  EXPECT_EQ(s.reboot, 0);
  s = parse({"-i", "a", "-q", "-y", "none"});
  EXPECT_EQ(s.kill_others, 1);
  EXPECT_EQ(s.reboot, 1);
}

TEST(ParseArgs, FlagsWordsCombineAndTheLastCheckKindWins) {
  struct Case { const char* arg; int32_t flags; } const cases[] = {
      {"force,crc", 0x101}, {"crc,checksum", 0x200}, {"tool,", 0x2}, {"tool,checksum,force", 0x203}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse({"-i", "a", "-f", c.arg}).option_flags, c.flags) << c.arg;
  EXPECT_EQ(parse({"-i", "a", "-f", "force", "-f", "tool"}).option_flags, 0x2);
}

TEST(ParseArgs, AlignWordsSetThePadByteAndTheAlignment) {
  struct Case { const char* arg; int32_t pad; int32_t block_align; } const cases[] = {
      {"pad=0xab,block-align", 0xAB, 1}, {"pad=0x7", 7, 0}, {"pad=0x1ff", 0x1F, 0},
      {"block-align,page-align", 0xFF, 0}, {"pad=0xAb", 0xAB, 0},
  };
  for (const Case& c : cases) {
    RunSettings s = parse({"-e", "a", "-a", c.arg});
    EXPECT_EQ(s.pad_byte, c.pad) << c.arg;
    EXPECT_EQ(s.block_align, c.block_align) << c.arg;
  }
  RunSettings s;
  EXPECT_FALSE(cli_parse_align("pad=0XAB", &s));  // the prefix is case-sensitive
}

TEST(ParseArgs, SelectionKeepsUpToThirtyTwoIdsOfTheLastOption) {
  RunSettings s = parse({"-e", "a", "-o", "3,5"});
  ASSERT_EQ(s.select_count, 2);
  EXPECT_EQ(s.select_ids[0], 3);
  EXPECT_EQ(s.select_ids[1], 5);
  s = parse({"-e", "a", "-o", "7,"});
  EXPECT_EQ(s.select_count, 1);
  s = parse({"-e", "a", "-o", "1,2", "-o", " -9 , +4"});
  EXPECT_EQ(s.select_count, 2);
  EXPECT_EQ(s.select_ids[0], -9);
  EXPECT_EQ(s.select_ids[1], 4);
  std::string many;
  for (int i = 0; i < 32; ++i) many += std::to_string(i) + ",";
  s = parse({"-e", "a", "-o", many});
  EXPECT_EQ(s.select_count, 32);
  EXPECT_EQ(s.select_ids[31], 31);
  s = parse({"-e", "a", "-o", "-2147483648,2147483647"});
  EXPECT_EQ(s.select_ids[0], INT32_MIN);
  EXPECT_EQ(s.select_ids[1], INT32_MAX);
}

// Runs the parser in a child process whose standard output goes to a file;
// returns the exit status (99 when the parser returned) and the output.
std::pair<int, std::string> run_in_child(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out_path = dir.file("out");
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out_path.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(98);
    parse(args);
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<uint8_t> bytes = read_file_bytes(out_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(bytes.begin(), bytes.end())};
}

// -y, -v, -b, -t, -p and -d are taken for the scripts that pass them, and
// no mode reads them: -y and -v with any argument at all, -t, -p and -d
// with a word of their table (the refusals of other words are below).
TEST(ParseArgsExit, OptionsNoModeReadsAreTakenSilently) {
  const std::vector<std::vector<std::string>> cases = {
      {"-y", "  -12x"}, {"-y", "none"}, {"-y", ""}, {"-y", "99999999999999999999"}, {"-y", "-"},
      {"-y", "0x10"},   {"-v", "no"},   {"-b"},     {"-p", "C1"},                   {"-p", "7ZIP"},
      {"-p", "des"},    {"-t", "SCRIPT"}, {"-t", "Exe"}, {"-t", "nor"},             {"-d", "file"},
  };
  for (const std::vector<std::string>& c : cases) {
    std::vector<std::string> args = {"-i", "a"};
    args.insert(args.end(), c.begin(), c.end());
    auto [status, out] = run_in_child(args);
    EXPECT_EQ(status, 99) << c[0] << " " << (c.size() > 1 ? c[1] : "");
    EXPECT_EQ(out, "") << c[0];
  }
}

// Every refusal prints its one line and a pointer to --help, and ends with
// 2: a script must not take a typing error for an installation. After
// getopt_long's own line, which goes to standard error, the pointer goes
// there too: nothing on standard output.
TEST(ParseArgsExit, RefusalsSayWhatWasWrongAndExitWithTwo) {
  const std::string try_help = "Try 'burnkit --help' for more information.\n";
  const std::string long_word(300, 'x');
  struct Case { std::vector<std::string> args; std::string line; } const cases[] = {
      {{}, "no rom block file setting!\n"},
      {{"-h"}, "no rom block file setting!\n"},
      {{"-i", "a", "-t", "NOR"}, "unknown type,'NOR'\n"},
      {{"-i", "a", "-d", "RAW"}, "unknown data type,'RAW'\n"},
      {{"-i", "a", "-p", "zip"}, "unknown cypher type,'zip'\n"},
      {{"-i", "a", "-f", "force,,tool"}, "unknown flags,'force,,tool'\n"},
      {{"-i", "a", "-f", "FORCE"}, "unknown flags,'FORCE'\n"},
      {{"-i", "a", "-f", long_word}, "unknown flags,'" + long_word + "'\n"},
      {{"-i", "a", "-a", "pad=7"}, "unknown align options,'pad=7'\n"},
      {{"-i", "a", "-a", "pad=0xg1"}, "unknown align options,'pad=0xg1'\n"},
      {{"-i", "a", "-a", "pad=0x1," + long_word}, "unknown align options,'pad=0x1," + long_word + "'\n"},
      // -f is read before -a, and both before the check for an image.
      {{"-a", "bad", "-f", "bad"}, "unknown flags,'bad'\n"},
      {{"-a", "bad"}, "unknown align options,'bad'\n"},
      {{"-i", "a", "--bogus"}, ""},
      {{"-i", "a", "--pubky", "k"}, ""},
      {{"-i", "a", "--he"}, ""},  // --help or --header
      {{"-i"}, ""},
      {{"--check"}, ""},
      {{"-i", "a", "--directory", "out"}, "--directory is for -x only\n"},
      {{"--directory", "out", "-x", "a", "-e", "a"}, "--directory is for -x only\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& w : c.args) joined += w + " ";
    auto [status, out] = run_in_child(c.args);
    EXPECT_EQ(status, 2) << joined;
    EXPECT_EQ(out, c.line.empty() ? "" : c.line + try_help) << joined;
  }
}

// The whole help, byte for byte: the fixed text first, then the usage and
// every option that it leaves out, from the one option table.
TEST(ParseArgsExit, HelpPrintsTheWholeTextAndSucceeds) {
  for (const char* word : {"--help", "--hel"}) {  // "--he" is --header too
    auto [status, out] = run_in_child({"-i", "a", word, "-e"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, help_text());
  }
}

// A list that cannot be honoured as written is a refused command line: one
// line on what is wrong, the pointer to --help, status 2; never read as
// something else.
TEST(ParseArgsExit, SelectionThatCannotBeHonouredIsRefused) {
  std::string many;
  for (int i = 0; i < 33; ++i) many += std::to_string(i) + ",";
  struct Case { const char* list; std::string line; } const cases[] = {
      {"", "-o: an empty list selects nothing\n"},
      {"2junk", "-o: '2junk' is not a block id (a whole number)\n"},
      {"4x,5", "-o: '4x' is not a block id (a whole number)\n"},
      {"1,,2", "-o: '' is not a block id (a whole number)\n"},
      {"1,x", "-o: 'x' is not a block id (a whole number)\n"},
      {",", "-o: '' is not a block id (a whole number)\n"},
      {"2147483648", "-o: '2147483648' is not a block id (a whole number)\n"},
      {"99999999999999999999", "-o: '99999999999999999999' is not a block id (a whole number)\n"},
      {"- 3", "-o: '- 3' is not a block id (a whole number)\n"},
      {"0x10", "-o: '0x10' is not a block id (a whole number)\n"},
      {many.c_str(), "-o: more than 32 ids\n"},
  };
  for (const Case& c : cases) {
    auto [status, out] = run_in_child({"-e", "a", "-o", c.list});
    EXPECT_EQ(status, 2) << c.list;
    EXPECT_EQ(out, c.line + "Try 'burnkit --help' for more information.\n") << c.list;
  }
}

TEST(ParseArgsExit, VersionPrintsItsThreeLinesAndSucceeds) {
  auto [status, out] = run_in_child({"--version", "--bogus"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "burnkit 1.0.5.0 [none]\n" + std::string(cli_build_stamp()) +
                     "\nCopyright (C) 2014-2026 the burnkit developers\n");
}

TEST(ParseArgs, ReadbackIsALongOptionOnly) {
  EXPECT_EQ(parse({"-e", "a.rom"}).readback, 0);
  EXPECT_EQ(parse({"--readback", "-e", "a.rom"}).readback, 1);
  EXPECT_EQ(parse({"-e", "a.rom", "--readb"}).readback, 1);  // any unambiguous prefix
}

}  // namespace

namespace {

TEST(ParseArgs, MarkBadIsALongOptionOnly) {
  EXPECT_EQ(parse({"-e", "a.rom"}).mark_bad, 0);
  EXPECT_EQ(parse({"--markbad", "-e", "a.rom"}).mark_bad, 1);
  EXPECT_EQ(parse({"--readback", "--markbad", "-e", "a.rom"}).readback, 1);
}

}  // namespace

namespace {

// A word that names one of our own long options but was not read as it
// would drop the check or behaviour it asks for without a word: the
// command line is refused as every refused command line is (its line, the
// pointer to --help, status 2), whatever the environment holds.
TEST(ParseArgsExit, AWordNamingOurOptionThatWasNotReadAsItEndsTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } const cases[] = {
      {{"-e", "a.rom", "-v", "--pubkey", "key.pub"},
       "refused: '--pubkey' names the option --pubkey but is the argument of -v\n"},
      {{"-e", "a.rom", "-y", "--pubkey", "key.pub"},
       "refused: '--pubkey' names the option --pubkey but is the argument of -y\n"},
      {{"-e", "a.rom", "--verify", "--signature=s.minisig", "--pubkey", "k"},
       "refused: '--signature=s.minisig' names the option --signature but is the argument of --verify\n"},
      {{"-e", "a.rom", "-f", "--readback"}, "refused: '--readback' names the option --readback but is the argument of -f\n"},
      {{"-e", "a.rom", "-o", "--geometry"}, "refused: '--geometry' names the option --geometry but is the argument of -o\n"},
      // The prefix getopt_long would have taken for the option.
      {{"-e", "a.rom", "-v", "--pub", "key.pub"}, "refused: '--pub' names the option --pubkey but is the argument of -v\n"},
      {{"-e", "a.rom", "--", "--pubkey", "key.pub"}, "refused: '--pubkey' names the option --pubkey but is a word after --\n"},
      {{"-e", "a.rom", "--", "x", "--markbad"}, "refused: '--markbad' names the option --markbad but is a word after --\n"},
  };
  for (const bool posixly_correct : {false, true}) {
    if (posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
    for (const Case& c : cases) {
      std::string joined;
      for (const std::string& w : c.args) joined += w + " ";
      auto [status, out] = run_in_child(c.args);
      EXPECT_EQ(status, 2) << joined << posixly_correct;
      EXPECT_EQ(out, c.line + "Try 'burnkit --help' for more information.\n") << joined << posixly_correct;
    }
    unsetenv("POSIXLY_CORRECT");
  }
}

// POSIXLY_CORRECT would stop getopt_long at the first word that is no
// option and leave the options after it unread; the command line reads
// the same with and without it. Words of the device tool's own options
// (-v --verbose) stay what they always were.
TEST(ParseArgs, TheEnvironmentDoesNotChangeHowTheCommandLineReads) {
  for (const char* value : {static_cast<const char*>(nullptr), "1"}) {
    if (value) setenv("POSIXLY_CORRECT", value, 1);
    const RunSettings s = parse({"--check", "a.rom", "word", "--pubkey", "key.pub", "-V"});
    EXPECT_STREQ(s.public_key_path, "key.pub") << (value ? value : "unset");
    EXPECT_EQ(s.more_images.size(), 1u);
    EXPECT_EQ(parse({"-e", "a.rom", "--pubkey", "key.pub", "--readback"}).readback, 1);
    EXPECT_EQ(s.verbose, 1);
    const RunSettings v = parse({"-e", "a.rom", "-v", "--verbose"});
    EXPECT_EQ(v.verbose, 0);
    unsetenv("POSIXLY_CORRECT");
  }
}

// The install plan as text, every field of it, for whole comparisons.
std::string plan_text(const InstallPlan& p) {
  std::string t = "select";
  for (int32_t i = 0; i < p.select_count && i < INSTALL_SELECT_MAX; ++i) t += " " + std::to_string(p.select_ids[i]);
  t += " m" + std::to_string(p.simulate) + " z" + std::to_string(p.discard) + " f" + std::to_string(p.option_flags);
  t += " readback" + std::to_string(p.readback) + " changed" + std::to_string(p.changed_only);
  t += " align" + std::to_string(p.block_align) + " pad" + std::to_string(p.pad_byte);
  t += " markbad" + std::to_string(p.mark_bad) + " s" + std::to_string(p.skip_bad) + " V" + std::to_string(p.verbose);
  t += " stream" + std::to_string(p.stream) + " headers" + std::to_string(p.headers != nullptr);
  return t;
}

// Each option of an installation reaches its own field of the plan and no
// other: a field the plan forgot to take from the command line would leave
// the installation doing what the operator did not ask for.
TEST(InstallPlanOf, EachOptionReachesItsOwnField) {
  const std::string plain = "select m0 z0 f0 readback0 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0";
  EXPECT_EQ(plan_text(cli_install_plan(parse({"-e", "a"}), false, nullptr)), plain);
  struct Case {
    std::vector<std::string> options;
    std::string plan;
  } const cases[] = {
      {{"-o", "3,5"}, "select 3 5 m0 z0 f0 readback0 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"-m"}, "select m1 z0 f0 readback0 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"-z"}, "select m0 z1 f0 readback0 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"-f", "force,crc"}, "select m0 z0 f257 readback0 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"--readback"}, "select m0 z0 f0 readback1 changed0 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"--changed-only"}, "select m0 z0 f0 readback0 changed1 align0 pad255 markbad0 s0 V0 stream0 headers0"},
      {{"-a", "pad=0x0,block-align"}, "select m0 z0 f0 readback0 changed0 align1 pad0 markbad0 s0 V0 stream0 headers0"},
      {{"--markbad"}, "select m0 z0 f0 readback0 changed0 align0 pad255 markbad1 s0 V0 stream0 headers0"},
      {{"-s"}, "select m0 z0 f0 readback0 changed0 align0 pad255 markbad0 s1 V0 stream0 headers0"},
      {{"-V"}, "select m0 z0 f0 readback0 changed0 align0 pad255 markbad0 s0 V1 stream0 headers0"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"-e", "a"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(plan_text(cli_install_plan(parse(words), false, nullptr)), c.plan) << c.options[0];
  }
  // What the image is read from is the entry's to say, not the options'.
  const std::vector<PreflightHeader> headers;
  EXPECT_EQ(plan_text(cli_install_plan(parse({"-e", "-"}), true, &headers)),
            "select m0 z0 f0 readback0 changed0 align0 pad255 markbad0 s0 V0 stream1 headers1");
}

}  // namespace
