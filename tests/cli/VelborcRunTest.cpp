// velborc as a user runs it: the arguments, standard input from /dev/null
// (or a pipe the test holds), a temporary HOME and LC_ALL=C.UTF-8; what is
// checked is the exit code and the "VELBOR:" lines.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cli/VelborcHarness.h"
#include "tests/support/RunCommand.h"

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
     .output = "Add files to a .zip file"},
    // Log is taken, not refused as ambiguous with LogError.
    {.name = "ExactLogBeatsLogError",
     .args = {"-log=stdout", "-add", "-help=add"},
     .exitCode = 0,
     .velbor = "",
     .output = "Add files to a .zip file"},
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

// A warning that pauses the run with its input at an end (a script's
// /dev/null) ends the run as Esc would, at once, and leaves no archive
// behind; it used to read end after end for ever.
TEST(VelborcExit, AWarningPauseWithoutInputEndsTheRun) {
    Sandbox box;
    Outcome const run =
        box.finish(box.start(velborc::Case{.args = {"-add", "-warning", "a.zip", "a", "nothere"},
                                           .files = {{.path = "a", .content = "hi\n"}}}),
                   std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 255) << run.output;
    EXPECT_TRUE(run.holds("(W8) Warning! Cannot open file: nothere")) << run.output;
    EXPECT_TRUE(run.holds("Pause - Press Space to continue")) << run.output;
    EXPECT_FALSE(box.exists("a.zip")) << run.output;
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

namespace {

// A datagram socket standing in for the syslog daemon: the records a run
// sends, as they came.
class SyslogSink {
  public:
    explicit SyslogSink(std::string path) : socketPath(std::move(path)) {
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~SyslogSink() {
        if (fd >= 0) close(fd);
        unlink(socketPath.c_str());
    }
    bool ok() const { return bound; }
    // Every record that arrives within the wait.
    std::string drain(int waitMs) {
        std::string all;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, waitMs) > 0) {
            char buffer[4096];
            ssize_t const n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, static_cast<size_t>(n));
            all += '\n';
            waitMs = 200;
        }
        return all;
    }

  private:
    std::string socketPath;
    int fd = -1;
    bool bound = false;
};

// The run sees the sink as /dev/log: in a mount namespace of its own, /dev
// is a fresh folder with the devices a run needs and the link.
std::vector<std::string> devLogWrapper(Sandbox const& home, std::string const& socket) {
    std::string const old = home.path("olddev").string();
    std::string const script =
        "set -e; mkdir -p '" + old + "'; mount --bind /dev '" + old +
        "'; mount -t tmpfs none /dev; for n in null zero random urandom tty; do "
        "touch /dev/$n; mount --bind '" +
        old + "'/$n /dev/$n; done; ln -s '" + socket + "' /dev/log; exec \"$@\"";
    return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
}

// An option file in home that asks for the start and stop records.
void askForStartAndStopRecords(Sandbox& home) {
    Outcome const saved = home.run({.args = {"-configuration=silent"}});
    ASSERT_EQ(saved.exitCode, 0) << saved.output;
    std::string xml = home.read("velborc.xml");
    size_t const at = xml.find("log_flags=\"0x0\"");
    ASSERT_NE(at, std::string::npos) << xml;
    xml.replace(at, 15, "log_flags=\"0x3\"");
    home.write({.path = "velborc.xml", .content = xml, .mode = 0600});
}

// A run held on a FIFO (its include list from "-") shows no secret in
// /proc/PID/cmdline, and the start record it sent to syslog has the value
// masked.
TEST(VelborcSecrets, NeitherTheCommandLineNorTheStartRecordHoldsTheSecret) {
    if (!testsupport::canMakeMountNamespaces())
        GTEST_SKIP() << "no mount namespace here (unshare -m): /dev/log cannot be stood in for";
    Sandbox home;
    askForStartAndStopRecords(home);

    std::string const socket = home.path("log.sock").string();
    SyslogSink sink(socket);
    ASSERT_TRUE(sink.ok());
    std::string const fifo = home.path("input.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int const readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int const writeEnd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    ASSERT_GE(writeEnd, 0);
    fcntl(readEnd, F_SETFL, 0);
    pid_t const pid = home.start({.args = {"-add", "-keypassphrase=secret", "a.zip", "@-"},
                                  .wrapper = devLogWrapper(home, socket)},
                                 readEnd);
    close(readEnd);
    std::string const cmdline = Sandbox::cmdlineOf(pid, "keypassphrase=******");
    EXPECT_NE(cmdline.find("keypassphrase=******"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("secret"), std::string::npos) << cmdline;
    std::string records = sink.drain(5000);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run did not wait on its input";
    close(writeEnd);
    Outcome const run = home.finish(pid);
    records += sink.drain(1000);
    EXPECT_NE(records.find("Starting: "), std::string::npos) << records;
    EXPECT_NE(records.find("-keypassphrase=*** a.zip @- "), std::string::npos) << records;
    EXPECT_EQ(records.find("secret"), std::string::npos) << records;
    EXPECT_NE(records.find("Stopped: "), std::string::npos) << records;
    EXPECT_EQ(run.output.find("secret"), std::string::npos) << run.output;
}

// Started as pgp or ebs, the secret values of those syntaxes (a whole
// argument after -z or --passphrase) are masked in the start record too.
TEST(VelborcSecrets, TheCompatibilitySyntaxesMaskTheirSecretsInTheStartRecord) {
    if (!testsupport::canMakeMountNamespaces())
        GTEST_SKIP() << "no mount namespace here (unshare -m): /dev/log cannot be stood in for";
    Sandbox home;
    askForStartAndStopRecords(home);
    std::filesystem::create_directories(home.path("bin"));
    std::filesystem::create_symlink(VELBORC_PATH, home.path("bin/pgp"));
    std::filesystem::create_symlink(VELBORC_PATH, home.path("bin/ebs"));
    std::string const socket = home.path("log.sock").string();
    SyslogSink sink(socket);
    ASSERT_TRUE(sink.ok());
    struct Row {
        char const* program;
        std::vector<std::string> args;
        char const* masked;
    } const rows[] = {
        {"bin/pgp", {"-d", "m.pgp", "-z", "s3cret", "-z", "m3ssage"}, "-d m.pgp -z *** -z *** "},
        {"bin/ebs",
         {"-d", "--passphrase", "s3cret", "-z", "m3ssage", "m.pgp"},
         "-d --passphrase *** -z *** m.pgp "},
    };
    for (Row const& row : rows) {
        Outcome const run = home.run({.args = row.args,
                                      .wrapper = devLogWrapper(home, socket),
                                      .program = home.path(row.program).string()});
        std::string const records = sink.drain(1000);
        EXPECT_NE(records.find("Starting: "), std::string::npos) << records;
        EXPECT_NE(records.find(row.masked), std::string::npos) << records;
        EXPECT_EQ(records.find("s3cret"), std::string::npos) << records;
        EXPECT_EQ(records.find("m3ssage"), std::string::npos) << records;
        EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
    }
}

// -log=syslog adds syslog to the console and -logoptions=all gives the
// start and stop records, from the command line alone; -log=none,syslog
// leaves the console without the normal output.
TEST(VelborcSecrets, LogOptionsOnTheCommandLineSendTheRunToSyslog) {
    if (!testsupport::canMakeMountNamespaces())
        GTEST_SKIP() << "no mount namespace here (unshare -m): /dev/log cannot be stood in for";
    Sandbox home;
    std::string const socket = home.path("log.sock").string();
    SyslogSink sink(socket);
    ASSERT_TRUE(sink.ok());
    Outcome const run = home.run({.args = {"-add", "-log=none,syslog", "-logoptions=all",
                                           "-mailserver=alice:hidden@127.0.0.1", "a.zip", "f.txt"},
                                  .files = {{.path = "f.txt", .content = "syslog\n"}},
                                  .wrapper = devLogWrapper(home, socket)});
    std::string const records = sink.drain(1000);
    EXPECT_NE(records.find("Starting: "), std::string::npos) << records;
    EXPECT_NE(records.find("Adding File: f.txt"), std::string::npos) << records;
    EXPECT_NE(records.find("Stopped: "), std::string::npos) << records;
    EXPECT_EQ(records.find("hidden"), std::string::npos) << records;
    EXPECT_EQ(run.output.find("Adding File"), std::string::npos) << run.output;
}

}  // namespace

namespace {

// The nice value of a running process (field 19 of /proc/PID/stat).
int niceOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t const close = text.rfind(')');
    if (close == std::string::npos) return -100;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Fields from the state on: state is 3, nice is 19.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
        if (i == 19) return std::stoi(field);
    }
    return -100;
}

TEST(VelborcPriority, TheRunTakesTheNiceValueAsked) {
    Sandbox home;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    int const before = niceOf(getpid());
    // Reading the archive from standard input holds the run after the
    // parse: it waits on the pipe the test keeps open.
    pid_t const pid = home.start({.args = {"-priority=7", "-view", "-"}}, pipeFds[0]);
    close(pipeFds[0]);
    int seen = before;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen != before + 7 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = niceOf(pid);
    }
    close(pipeFds[1]);
    Outcome const run = home.finish(pid);
    EXPECT_EQ(seen, std::min(before + 7, 19)) << run.output;
}

}  // namespace
