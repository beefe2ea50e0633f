// velborc as a user runs it: the arguments, standard input from /dev/null
// (or a pipe the test holds), a temporary HOME and LC_ALL=C.UTF-8; what is
// checked is the exit code and the "VELBOR:" lines.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"

namespace {

using velborc::Outcome;
using velborc::Sandbox;

Outcome velborcRun(std::vector<std::string> const& args,
                   std::vector<velborc::File> const& files = {}) {
    return velborc::run({.args = args, .files = files});
}

struct Row {
    char const* name;
    std::vector<std::string> args;
    int exitCode;
    char const* velbor;       // the one "VELBOR:" line expected, "" for none
    char const* output = "";  // text the output must hold besides
};

// A run that parses cleanly ends with the help of -add, the last command
// named, whatever the other commands of the row would do: the spelling rules
// show in the code and the line.
Row const kRows[] = {
    {.name = "ExactWord",
     .args = {"-add", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "AnyCase",
     .args = {"-ADD", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "UniquePrefix",
     .args = {"-ad", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "AmbiguousPrefix",
     .args = {"-a"},
     .exitCode = 2,
     .velbor = "VELBOR: (E2) Ambiguous option or command specified - a"},
    {.name = "AmbiguousAliasPrefix",
     .args = {"-pa"},
     .exitCode = 2,
     .velbor = "VELBOR: (E2) Ambiguous option or command specified - pa"},
    {.name = "ExactBeatsPrefix",
     .args = {"-pas=x", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Invalid option for this platform: - Passphrase"},
    {.name = "ExactLogBeatsLogError",
     .args = {"-log=x.log", "-add", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Invalid option for this platform: - Log"},
    {.name = "GroupPrefixAmbiguous",
     .args = {"-groupd"},
     .exitCode = 2,
     .velbor = "VELBOR: (E2) Ambiguous option or command specified - groupd"},
    {.name = "Unknown",
     .args = {"-frobnicate"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - frobnicate"},
    {.name = "UnknownKeepsValue",
     .args = {"-logx=1"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - logx=1"},
    {.name = "NotAWord",
     .args = {"-=x"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - =x"},
    {.name = "TooLong",
     .args = {"-add=" + std::string(267, 'a')},
     .exitCode = 23,
     .velbor = "VELBOR: (E23) Suboption is too long:"},
    {.name = "LongestAccepted",
     .args = {"-add=" + std::string(266, 'a')},
     .exitCode = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option -"},
    {.name = "NegatedNegatable",
     .args = {"--move", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "NegatedNotNegatable",
     .args = {"--delete"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - -delete"},
    {.name = "NegatedUnknown",
     .args = {"--frob"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - -frob"},
    {.name = "StandardStreamArchive",
     .args = {"-add", "-", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "SubOptionPrefix",
     .args = {"-add=fresh", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "SubOptionUnknown",
     .args = {"-add=x"},
     .exitCode = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - add=x"},
    {.name = "HelpTopicPrefix",
     .args = {"-help=ad"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "ElapsedIsWallTime",
     .args = {"-elapsed", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Elapsed time 0:00:00."},
    {.name = "HelpTopicAmbiguous",
     .args = {"-help=pa"},
     .exitCode = 2,
     .velbor = "VELBOR: (E2) Ambiguous option or command specified - help=pa"},
    {.name = "HelpTopicUnknown",
     .args = {"-help=zzz"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - help=zzz"},
    {.name = "ListFileMissing",
     .args = {"-add", "a.zip", "@missing.lst"},
     .exitCode = 18,
     .velbor = "VELBOR: (E18) Could not load list file: missing.lst"},
    {.name = "ListFileNoName",
     .args = {"-add", "a.zip", "@"},
     .exitCode = 18,
     .velbor = "VELBOR: (E18) Could not load list file: <no file specified>"},
    {.name = "OptionCharChanged",
     .args = {"-optionchar=/", "/add", "/help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
    {.name = "OptionCharAloneIsError",
     .args = {"-optionchar=/", "/"},
     .exitCode = 4,
     .velbor = "VELBOR: (E4) Unknown or illegal option - /"},
    {.name = "OptionCharBadValue",
     .args = {"-optionchar=ab"},
     .exitCode = 29,
     .velbor = "VELBOR: (E29) Missing sub-option - optionchar=ab"},
    {.name = "DeprecatedActsAsReplacement",
     .args = {"-wipe", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "*** Deprecated option: Wipe"},
    {.name = "NoLongerSupported",
     .args = {"-volume", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "***  Option no longer supported: Volume"},
    {.name = "KeyRingWithoutValue",
     .args = {"-pgppublickey"},
     .exitCode = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - pgppublickey"},
    {.name = "KeyRingMissingFile",
     .args = {"-pgppublickey=nokeys.pkr", "-add"},
     .exitCode = 5,
     .velbor = "VELBOR: (E5) Unknown or illegal sub-option - nokeys.pkr",
     .output = "VELBOR: (W8) Warning! Cannot open file: nokeys.pkr"},
};

// Rows print as their names in test lists.
void PrintTo(Row const& row, std::ostream* out) {
    *out << row.name;
}

class VelborcRun : public testing::TestWithParam<Row> {};

TEST_P(VelborcRun, EndsWithItsCodeAndMessage) {
    Row const& row = GetParam();
    Outcome const run = velborcRun(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
    if (*row.velbor) {
        ASSERT_FALSE(run.velborLines.empty()) << run.output;
        EXPECT_EQ(run.velborLines.back().rfind(row.velbor, 0), 0u) << run.output;
    } else {
        EXPECT_TRUE(run.velborLines.empty()) << run.output;
    }
    if (*row.output) {
        EXPECT_NE(run.output.find(row.output), std::string::npos) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(SpellingRules, VelborcRun, testing::ValuesIn(kRows),
                         [](testing::TestParamInfo<Row> const& info) {
                             return std::string(info.param.name);
                         });

TEST(VelborcListFile, ReadsEveryLineAndReportsNothingForAGoodList) {
    Outcome const run = velborcRun(
        {"-add", "a.zip", "@files.lst", "-help=add"},
        {{.path = "files.lst",
          .content =
              "one.txt\r\n  two with blanks.txt  \n\n \t\nExclude=*.tmp\nlast-without-newline"}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.velborLines.empty()) << run.output;
}

// The secret of -keypassphrase is wiped from the process's argument memory
// before the run goes on: a run held on its standard input (an include list
// read from "-") shows no secret in /proc/PID/cmdline.
TEST(VelborcSecrets, CommandLineOfARunningProcessHoldsNoSecret) {
    Sandbox home;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    pid_t const pid =
        home.start({.args = {"-add", "-keypassphrase=secret", "a.zip", "@-"}}, pipeFds[0]);
    close(pipeFds[0]);
    std::string const cmdline = Sandbox::cmdlineOf(pid, "keypassphrase=******");
    EXPECT_NE(cmdline.find("keypassphrase=******"), std::string::npos);
    EXPECT_EQ(cmdline.find("secret"), std::string::npos);
    // The run is still waiting for its list: the check saw the live process.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    close(pipeFds[1]);
    Outcome const run = home.finish(pid);
    EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
}

TEST(VelborcExit, ClosedPipeIsNoControlC) {
    Sandbox home;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[0]);
    pid_t const pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        int const null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        int const quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 2);
        setenv("HOME", home.dir().c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(VELBORC_PATH, VELBORC_PATH, "-add", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 255);
    EXPECT_NE(WEXITSTATUS(status), 0);
}

}  // namespace
